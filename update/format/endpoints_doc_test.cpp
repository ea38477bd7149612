/*
 * Checks how endpoint lists are read, refused and turned into addresses. The parsing tests start
 * from one valid JSON text and change a small part of it, so that a refusal can be traced to that
 * change. The tests for ordering and community links build documents in memory instead, which lets
 * them hold entries that Parse would refuse.
 */
#include "update/format/endpoints_doc.h"

#include <gtest/gtest.h>

namespace wn6::update {
namespace {

// The tests below find pieces of this text by exact match, so a change of spacing or member order
// here can break their replacements. The last member is one the reader does not know, which shows
// that such members are ignored.
const std::string kValid = R"({
  "schema": "hwn6-endpoints/v1",
  "version": 3,
  "published_utc": "2026-12-01T00:00:00Z",
  "expires_utc": "2027-06-01T00:00:00Z",
  "channel_origins": [
    {"base": "https://cdn.wn6.example", "priority": 10, "kind": "mirror"},
    {"base": "https://fallback.wn6.example/game/", "priority": 0, "kind": "fallback"}
  ],
  "game_origins": [{"base": "https://www.wn6.example", "priority": 0}],
  "status_url": "https://status.wn6.example/status.json",
  "website": "https://www.wn6.example/",
  "community": [{"label": "Forum", "url": "https://forum.wn6.example/"}],
  "relays": ["relay-1"],
  "retired_hosts": ["old.wn6.example"],
  "future_member": {"nested": [1, {"x": null}]}
})";

// Changes the first match only. If the piece is missing, the expectation names it, and replace
// then throws std::out_of_range, so a test cannot go on with unchanged text.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const auto pos = text.find(from);
  EXPECT_NE(pos, std::string::npos) << from;
  return text.replace(pos, from.size(), to);
}

// Returns the message of the refusal, or an empty string when the bytes are accepted. Every
// expected message has some text, so an accepted input cannot pass for a refused one.
std::string ParseError(const std::string& bytes) {
  try {
    EndpointsRules::Parse(bytes);
  } catch (const UpdateException& e) {
    EXPECT_EQ(e.Kind(), UpdateErrorKind::InvalidData);
    return e.Message();
  }
  return "";
}

TEST(EndpointsDocTest, ParsesAValidList) {
  const EndpointsDoc doc = EndpointsRules::Parse(kValid);
  EXPECT_EQ(doc.version, 3);
  // The size is asserted before the element at index 1 is read.
  ASSERT_EQ(doc.channel_origins->size(), 2u);
  EXPECT_EQ((*doc.channel_origins)[1].kind, "fallback");
  EXPECT_EQ(doc.status_url, "https://status.wn6.example/status.json");
  EXPECT_EQ(*doc.relays, std::vector<std::string>{"relay-1"});
}

TEST(EndpointsDocTest, RefusesWhatBreaksTheRules) {
  const std::string long_base = "https://h.example/" + std::string(2049 - 18, 'a');
  // The message shows which step refused: the JSON prefix stands for the reader, as with a version
  // in quotes or 2147483648, one more than a 32-bit priority holds, and the other texts come from
  // Parse itself or Validate. Without its version member a list gets the same message as with
  // version 0, since 0 is the default.
  struct Case {
    std::string bytes;
    std::string message;  // exact, or a prefix when it ends with "..."
  } cases[] = {
      {"null", "endpoint list is empty"},
      {"", "endpoint list is not valid JSON: ..."},
      {"\xEF\xBB\xBF" + kValid, "endpoint list is not valid JSON: ..."},
      {Replace(kValid, "\"version\": 3", "\"version\": \"3\""),
       "endpoint list is not valid JSON: ..."},
      {Replace(kValid, "\"priority\": 10", "\"priority\": 2147483648"),
       "endpoint list is not valid JSON: ..."},
      {Replace(kValid, "{\"base\": \"https://www.wn6.example\", \"priority\": 0}", "null"),
       "endpoint list is not valid JSON: ..."},
      {Replace(kValid, "\"published_utc\": \"2026-12-01T00:00:00Z\"", "\"published_utc\": null"),
       "endpoint list is not valid JSON: ..."},
      {Replace(kValid, "hwn6-endpoints/v1", "hwn6-endpoints/v2"),
       "unknown endpoint list schema 'hwn6-endpoints/v2'"},
      {Replace(kValid, "\"version\": 3", "\"version\": 0"), "endpoint list version must be >= 1"},
      {Replace(kValid, "\"version\": 3,", ""), "endpoint list version must be >= 1"},
      {Replace(kValid, "2027-06-01T00:00:00Z", "2026-12-01T00:00:00Z"),
       "endpoint list expires_utc must be after published_utc"},
      // Same instant written in another offset.
      {Replace(kValid, "2027-06-01T00:00:00Z", "2026-12-01T09:00:00+09:00"),
       "endpoint list expires_utc must be after published_utc"},
      {Replace(Replace(kValid, "\"published_utc\": \"2026-12-01T00:00:00Z\",", ""),
               "\"expires_utc\": \"2027-06-01T00:00:00Z\",", ""),
       "endpoint list expires_utc must be after published_utc"},
      {Replace(kValid, "https://cdn.wn6.example", "http://cdn.wn6.example"),
       "channel origin 'http://cdn.wn6.example' is not an https URL"},
      {Replace(kValid, "https://cdn.wn6.example", "https://user@cdn.wn6.example"),
       "channel origin 'https://user@cdn.wn6.example' is not an https URL"},
      {Replace(kValid, "https://cdn.wn6.example", "https:///cdn.wn6.example"),
       "channel origin 'https:///cdn.wn6.example' is not an https URL"},
      {Replace(kValid, "https://cdn.wn6.example", long_base),
       "channel origin '" + long_base + "' is not an https URL"},
      {Replace(kValid, "https://www.wn6.example\", \"priority\"",
               "ftp://www.wn6.example\", \"priority\""),
       "game origin 'ftp://www.wn6.example' is not an https URL"},
      {Replace(kValid, "https://status.wn6.example/status.json", "http://status.wn6.example/"),
       "status_url is not an https URL"},
      {Replace(kValid, "\"website\": \"https://www.wn6.example/\"", "\"website\": \"nope\""),
       "website is not an https URL"},
  };
  for (const auto& c : cases) {
    const std::string got = ParseError(c.bytes);
    if (c.message.ends_with("...")) {
      // Drops the three dots and compares what is left as a prefix, so the test does not depend on
      // the reader's wording.
      EXPECT_TRUE(got.starts_with(c.message.substr(0, c.message.size() - 3))) << got;
      // The prefix alone is not enough: the message must be longer, which proves that the reader's
      // own text was appended.
      EXPECT_GT(got.size(), c.message.size() - 3) << "reader message missing";
    } else {
      EXPECT_EQ(got, c.message);
    }
  }
}

TEST(EndpointsDocTest, LenientWhereTheFormatIs) {
  // No schema keeps the fresh one; an empty status address and a missing website pass.
  auto doc = EndpointsRules::Parse(
      Replace(Replace(Replace(kValid, "\"schema\": \"hwn6-endpoints/v1\",", ""),
                      "https://status.wn6.example/status.json", ""),
              "\"website\": \"https://www.wn6.example/\",", ""));
  // The default schema is the accepted one, so a list without the member passes Validate.
  EXPECT_EQ(doc.schema, "hwn6-endpoints/v1");
  EXPECT_FALSE(doc.website);
  // Null lists become empty lists.
  doc = EndpointsRules::Parse(Replace(kValid, "\"relays\": [\"relay-1\"]", "\"relays\": null"));
  // Checked first because the next line dereferences the list.
  ASSERT_TRUE(doc.relays);
  EXPECT_TRUE(doc.relays->empty());
  // A base of exactly 2048 characters is still an address.
  const std::string base = "https://h.example/" + std::string(2048 - 18, 'a');
  EXPECT_NO_THROW(EndpointsRules::Parse(Replace(kValid, "https://cdn.wn6.example", base)));
}

TEST(EndpointsDocTest, SizeLimit) {
  std::string doc = kValid;
  const std::string pad = "\"pad\": \"\",";
  // Position 1 is just after the opening brace, so the new member becomes the first one and its
  // comma separates it from the rest.
  doc.insert(1, pad);
  // Measured after the empty member went in, so this many more bytes bring the document exactly to
  // the limit.
  const std::size_t fill = EndpointsRules::kMaxDocumentBytes - doc.size();
  // The inserted member ends in a closing quote and a comma, so two places before its end is the
  // inside of the empty string. The filling lands there and the JSON stays well formed.
  doc.insert(1 + pad.size() - 2, std::string(fill, 'x'));
  ASSERT_EQ(doc.size(), EndpointsRules::kMaxDocumentBytes);
  EXPECT_NO_THROW(EndpointsRules::Parse(doc));
  // One more byte makes 65537. The text is still valid JSON, so only the size can be the reason
  // for the refusal.
  doc.insert(1 + pad.size() - 2, "x");
  EXPECT_EQ(ParseError(doc), "endpoint list is too large");
}

TEST(EndpointsDocTest, NormalizeBase) {
  // The "/" goes at the end of the path, before a query; a fragment is dropped.
  struct Case {
    std::optional<std::string> text;
    // The expected address as text, or nullopt where the input is not a usable https address. The
    // row with "a/b" in its query shows that a slash there does not count as the end of the path.
    std::optional<std::string> base;
  } cases[] = {
      {"https://a.example/x", "https://a.example/x/"},
      {"https://a.example/x/", "https://a.example/x/"},
      {"https://a.example/x?key=1", "https://a.example/x/?key=1"},
      {"https://a.example/x#top", "https://a.example/x/"},
      {"https://a.example/x?key=1#top", "https://a.example/x/?key=1"},
      {"https://a.example/?key=1", "https://a.example/?key=1"},
      {"https://a.example?key=1", "https://a.example/?key=1"},
      {"https://a.example/x?a/b", "https://a.example/x/?a/b"},
      {"https://a.example#top", "https://a.example/"},
      {std::nullopt, std::nullopt},
      {"https://", std::nullopt},
      {"relative/path", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto base = EndpointsRules::NormalizeBase(c.text);
    // Both sides are optional strings, so a missing address is compared as well as a present one.
    EXPECT_EQ(base ? std::optional(base->ToString()) : std::nullopt, c.base)
        << c.text.value_or("null");
  }
}

TEST(EndpointsDocTest, BasesWithAQueryAreUsedAsFoldersOfTheirPath) {
  // A publisher's origin may carry a query: the list stays usable, and documents are fetched
  // below the origin's path, as references resolve (without the query).
  const EndpointsDoc doc = EndpointsRules::Parse(Replace(
      Replace(kValid, "https://cdn.wn6.example", "https://cdn.wn6.example/x?key=1"),
      "https://www.wn6.example\", \"priority\"", "https://www.wn6.example/?k\", \"priority\""));
  const std::vector<Uri> mirrors = EndpointsRules::OrderedBases(doc, "mirror");
  ASSERT_EQ(mirrors.size(), 1u);
  EXPECT_EQ(mirrors[0].ToString(), "https://cdn.wn6.example/x/?key=1");
  // Resolving a relative reference keeps the folder "x" because of the slash added after it;
  // without that slash "channels" would take its place. The query of the base is not carried over.
  EXPECT_EQ(mirrors[0].Resolve("channels/live/release.json").ToString(),
            "https://cdn.wn6.example/x/channels/live/release.json");
  // Validation leaves the base as the publisher wrote it, so the test has to normalise it here.
  EXPECT_EQ(EndpointsRules::NormalizeBase(doc.game_origins->at(0).base)->ToString(),
            "https://www.wn6.example/?k");
}

TEST(EndpointsDocTest, OrderedBasesAndRetirement) {
  EndpointsDoc doc;
  // Sorted by priority, the mirrors are retired, insecure, a.example at 1, b.example at 5 and
  // a.example again at 9. Dropping the retired host, the http address and the repeat leaves
  // a.example and b.example.
  doc.channel_origins = std::vector<ChannelOrigin>{
      {"https://b.example/", 5, "mirror"},       {"https://a.example", 1, "mirror"},
      {"https://c.example/", 1, "Mirror"},  // kind is case-sensitive
      {"https://a.example/", 9, "mirror"},  // repeat of a lower priority
      {"https://retired.example/", 0, "mirror"}, {"https://f.example/", 0, "fallback"},
      {"http://insecure.example/", 0, "mirror"},
  };
  // The spaces and capitals show that an entry is trimmed and compared without regard to case.
  doc.retired_hosts = std::vector<std::string>{"  RETIRED.example "};
  const auto mirrors = EndpointsRules::OrderedBases(doc, "mirror");
  ASSERT_EQ(mirrors.size(), 2u);
  EXPECT_EQ(mirrors[0].ToString(), "https://a.example/");
  EXPECT_EQ(mirrors[1].ToString(), "https://b.example/");
  EXPECT_EQ(EndpointsRules::OrderedBases(doc, "fallback").size(), 1u);
  EXPECT_TRUE(EndpointsRules::IsRetired(&doc, Uri::Parse("https://retired.example/x")));
  // A null document is a valid argument and retires nothing.
  EXPECT_FALSE(EndpointsRules::IsRetired(nullptr, Uri::Parse("https://retired.example/x")));
}

TEST(EndpointsDocTest, CommunityLinks) {
  EndpointsDoc doc;
  // The http link and the second one.example are skipped without using up a place, so four.example
  // is the fourth link and five.example is left out.
  doc.community = std::vector<CommunityLink>{
      {"a", "http://skip.example/"},   {"b", "https://one.example/"},
      {"c", "https://one.example/"},   {"d", "https://two.example/"},
      {"e", "https://three.example/"}, {"f", "https://four.example/"},
      {"g", "https://five.example/"},
  };
  const auto links = EndpointsRules::CommunityLinks(&doc);
  // Ends the test on a wrong count, before the fixed indexes below are used.
  ASSERT_EQ(links.size(), 4u);
  EXPECT_EQ(links[0].first, "one.example");
  EXPECT_EQ(links[3].second.ToString(), "https://four.example/");
  EXPECT_TRUE(EndpointsRules::CommunityLinks(nullptr).empty());
}

}  // namespace
}  // namespace wn6::update
