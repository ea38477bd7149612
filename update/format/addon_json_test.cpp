/*
 * Checks the add-on index parser from one valid document. IndexJson builds it as a JSON value; the
 * tests change one spot, write it out as text and hand that to AddonJson::Parse, expecting either
 * a record or a refusal with a given message. Cases that a JSON value cannot hold, such as a
 * repeated key, are made by editing the text instead. The last test skips the JSON and calls
 * Validate on a record built in code.
 */
#include "update/format/addon_json.h"

#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "testing/invalid_data.h"

namespace wn6::update {
namespace {

using nlohmann::json;

// A digest of the right length made of one character: 'a' gives a valid lower-case one, 'A' one
// that is refused for its case.
std::string Sha(char c) { return std::string(64, c); }

// The default size lies well inside the allowed range, so a case that is not about sizes need not
// give one.
json File(const std::string& name, const std::string& path, std::int64_t size = 100) {
  return {{"name", name}, {"path", path}, {"size", size}, {"sha256", Sha('a')}};
}

// Add-on "gfx" with one version per known label and one of a later label that this
// program must drop, gaps and all; add-on "tools" offers only a version it cannot rank.
json IndexJson() {
  // The library turns a braced list into an object when every element is a pair that starts with a
  // string, and into an array otherwise. The tests reach into this document by position: in "gfx"
  // versions[0] is "a", [1] is "1.2.0", [2] is "1.2" and [3] is the one to be dropped. A change of
  // order here therefore changes what the cases below test.
  return {
      {"schema", "wn6kinfolk-addons/1"},
      {"key_id", "wn6kinfolk-2026-10"},
      {"published_utc", "2026-10-01T00:00:00Z"},
      {"addons",
       {
           {{"id", "gfx"},
            {"name", "Graphics compatibility"},
            {"auto", {{"10de", true}, {"1002", false}}},
            {"versions",
             {
                 {{"version", "a"},
                  {"label", "recommended"},
                  {"note", "current"},
                  {"files",
                   {File("d3d9.dll", "addons/gfx/a/d3d9.dll", AddonJson::kMaxFileSize),
                    File("dxgi.dll", "addons/gfx/a/bin/dxgi.dll", 1)}},
                  {"license", File("LICENSE.txt", "addons/gfx/a/LICENSE.txt", 10)}},
                 {{"version", "1.2.0"},
                  {"label", "compatibility"},
                  {"files", {File("d3d9.dll", "addons/gfx/1.2.0/d3d9.dll")}},
                  {"license", nullptr}},
                 {{"version", "1.2"},
                  {"label", "legacy"},
                  {"files", {File("d3d9.dll", "addons/gfx/1.2/d3d9.dll")}}},
                 {{"version", "A"}, {"label", "beta"}, {"files", nullptr}},
             }}},
           {{"id", "tools"},
            {"name", "Tools"},
            {"versions",
             {{{"version", "1.0.0"},
               {"label", "Recommended"},
               {"files", {File("t.exe", "addons/tools/1.0.0/t.exe")}}},
              {{"version", "1.0.1"}, {"files", json::array()}}}}},
       }},
  };
}

// Four versions of "gfx" go in and three come out. The dropped one has a version text that would
// be refused and null files, so reading it without an error shows that neither is held against the
// index.
TEST(AddonJsonTest, ReadsIndexAndDropsUnknownLabels) {
  const AddonIndex index = AddonJson::Parse(IndexJson().dump());
  EXPECT_EQ(index.schema, "wn6kinfolk-addons/1");
  EXPECT_EQ(index.published_utc, "2026-10-01T00:00:00Z");
  ASSERT_EQ(index.addons.size(), 2u);
  const Addon& gfx = index.addons[0];
  ASSERT_EQ(gfx.versions.size(), 3u);
  EXPECT_EQ(gfx.versions[0].version, "a");
  EXPECT_EQ(gfx.versions[1].version, "1.2.0");
  EXPECT_EQ(gfx.versions[2].version, "1.2");  // another text, another path prefix
  EXPECT_EQ(gfx.versions[0].license,
            (AddonFile{"LICENSE.txt", "addons/gfx/a/LICENSE.txt", 10, Sha('a')}));
  // The document has an explicit null here and the third version has no licence member at all;
  // both are accepted.
  EXPECT_EQ(gfx.versions[1].license, std::nullopt);
  EXPECT_EQ(gfx.versions[2].note, "");
  // The limit itself is still allowed; one byte more is among the refusals.
  EXPECT_EQ(gfx.versions[0].files[0].size, AddonJson::kMaxFileSize);
  // One version of "tools" is labelled "Recommended" with a capital and the other has no label, so
  // both rank as unknown. The add-on itself stays in the index with an empty list.
  EXPECT_TRUE(index.addons[1].versions.empty());
  EXPECT_EQ(index.addons[1].auto_by_vendor, std::nullopt);
}

TEST(AddonJsonTest, Lookups) {
  const AddonIndex index = AddonJson::Parse(IndexJson().dump());
  // Comparing addresses shows that Find returns the element inside the index and not a copy.
  EXPECT_EQ(index.Find("gfx"), &index.addons[0]);
  EXPECT_EQ(index.Find("tools"), &index.addons[1]);
  EXPECT_EQ(index.Find("GFX"), nullptr);
  EXPECT_EQ(index.Find(""), nullptr);

  const Addon& gfx = *index.Find("gfx");
  EXPECT_EQ(gfx.AutoFor(0x10de), true);   // 4318
  EXPECT_EQ(gfx.AutoFor(0x1002), false);  // 4098
  // A vendor without an entry gives no answer, which differs from the explicit false for 0x1002
  // above.
  EXPECT_EQ(gfx.AutoFor(0x8086), std::nullopt);
  EXPECT_EQ(gfx.AutoFor(0x10de0), std::nullopt);  // five digits never match a key
  // This add-on has no "auto" member at all, so there is no list to search.
  EXPECT_EQ(index.Find("tools")->AutoFor(0x10de), std::nullopt);
  Addon small;
  small.auto_by_vendor = {{{"000a", true}}};
  EXPECT_EQ(small.AutoFor(10), true);  // zero-padded to four digits

  struct Case {
    std::string label;
    int rank;
  } ranks[] = {{"recommended", 0}, {"compatibility", 1}, {"legacy", 2},
               {"Recommended", 3}, {"beta", 3},          {"", 3}};
  // Rank 3 is the value at which the parser drops a version, so a wrong case, a later label and an
  // empty text are all treated alike.
  for (const auto& c : ranks) EXPECT_EQ(AddonVersion::LabelRank(c.label), c.rank) << c.label;
}

// Each case sits just inside a rule that Refusals breaks from the other side. The longest id has
// 26 letters, a hyphen and 5 digits, 32 in all. It is given to "tools", whose versions are all
// dropped, so no file path has to follow the new id.
TEST(AddonJsonTest, AcceptsEdgeValues) {
  struct Case {
    std::string what;
    std::function<void(json&)> mutate;
  } cases[] = {
      {"id of 32 allowed characters",
       [](json& j) { j["addons"][1]["id"] = "abcdefghijklmnopqrstuvwxyz-01234"; }},
      {"no auto", [](json& j) { j["addons"][0].erase("auto"); }},
      {"auto null", [](json& j) { j["addons"][0]["auto"] = nullptr; }},
      {"deeper folders under the prefix",
       [](json& j) { j["addons"][0]["versions"][1]["files"][0]["path"] = "addons/gfx/1.2.0/x/y"; }},
      {"a dropped version is not checked",
       [](json& j) { j["addons"][0]["versions"][3]["files"] = json::array({nullptr}); }},
      {"no addons in the catalogue", [](json& j) { j["addons"] = json::array(); }},
  };
  for (const auto& c : cases) {
    // Built anew for each case, so one change cannot leak into the next.
    json doc = IndexJson();
    c.mutate(doc);
    EXPECT_NO_THROW(AddonJson::Parse(doc.dump())) << c.what;
  }
}

// Covers the header, the gaps, the catalogue rules and values of the wrong JSON type. Most cases
// break a single rule; those that break two on purpose fix the order in which complaints are made.
// Cases that change the id of "tools" can do so freely because it keeps no versions whose paths
// would stop matching.
TEST(AddonJsonTest, Refusals) {
  struct Case {
    std::string what;
    std::function<void(json&)> mutate;
    // Messages ending in "not valid JSON: " give only the fixed start and leave out the detail
    // that follows it.
    std::string message;
  } cases[] = {
      {"no schema", [](json& j) { j.erase("schema"); }, "unknown add-on index schema ''"},
      {"later schema", [](json& j) { j["schema"] = "wn6kinfolk-addons/2"; },
       "unknown add-on index schema 'wn6kinfolk-addons/2'"},
      {"other key", [](json& j) { j["key_id"] = "wn6kinfolk-2027-01"; },
       "add-on index is for key 'wn6kinfolk-2027-01'"},
      {"no key", [](json& j) { j.erase("key_id"); }, "add-on index is for key ''"},
      {"no addons", [](json& j) { j.erase("addons"); }, "add-on index: no 'addons' list"},
      {"addons null", [](json& j) { j["addons"] = nullptr; }, "add-on index: no 'addons' list"},
      {"null add-on", [](json& j) { j["addons"].push_back(nullptr); },
       "add-on index: 'addons' list holds a null entry"},
      {"header before gaps",
       [](json& j) {
         // Both the key and the list are wrong. The header is checked before the kept gap is
         // thrown, so the key is the one named.
         j["key_id"] = "k";
         j["addons"] = nullptr;
       },
       "add-on index is for key 'k'"},
      {"no versions", [](json& j) { j["addons"][0].erase("versions"); }, "gfx: no 'versions' list"},
      {"null version", [](json& j) { j["addons"][0]["versions"].push_back(nullptr); },
       "gfx: 'versions' list holds a null entry"},
      {"files null", [](json& j) { j["addons"][0]["versions"][1]["files"] = nullptr; },
       "gfx 1.2.0: no 'files' list"},
      {"null file", [](json& j) { j["addons"][0]["versions"][0]["files"].push_back(nullptr); },
       "gfx a: 'files' list holds a null entry"},
      {"gaps before rules",
       [](json& j) {
         // The capital in the first id breaks a catalogue rule, but the missing list in the second
         // add-on is found while reading, and Parse then never gets to the rules.
         j["addons"][0]["id"] = "Gfx";
         j["addons"][1]["versions"] = nullptr;
       },
       "tools: no 'versions' list"},
      {"id of 33", [](json& j) { j["addons"][1]["id"] = std::string(33, 'a'); },
       "bad add-on id '" + std::string(33, 'a') + "'"},
      {"empty id", [](json& j) { j["addons"][1]["id"] = ""; }, "bad add-on id ''"},
      {"no id", [](json& j) { j["addons"][1].erase("id"); }, "bad add-on id ''"},
      {"capital in id", [](json& j) { j["addons"][0]["id"] = "Gfx"; }, "bad add-on id 'Gfx'"},
      {"dot in id", [](json& j) { j["addons"][1]["id"] = ".."; }, "bad add-on id '..'"},
      {"duplicate id", [](json& j) { j["addons"][1]["id"] = "gfx"; }, "duplicate add-on 'gfx'"},
      {"auto key upper", [](json& j) { j["addons"][0]["auto"]["10DE"] = true; },
       "gfx: auto key '10DE' must be a 4-digit lower-case hex vendor id"},
      {"auto key short",
       [](json& j) {
         // Replaces the whole object, so the three-digit key is the only one left to complain
         // about.
         j["addons"][0]["auto"] = {{"10d", true}};
       },
       "gfx: auto key '10d' must be a 4-digit lower-case hex vendor id"},
      {"upper-case version letter", [](json& j) { j["addons"][0]["versions"][0]["version"] = "A"; },
       "gfx: bad or duplicate version 'A'"},
      {"two letters", [](json& j) { j["addons"][0]["versions"][0]["version"] = "ab"; },
       "gfx: bad or duplicate version 'ab'"},
      {"no version", [](json& j) { j["addons"][0]["versions"][0].erase("version"); },
       "gfx: bad or duplicate version ''"},
      {"version ignoring case",
       [](json& j) {
         // The second version and its path move together to "1.2.0-rc1" so that it passes its own
         // checks. The third then differs from it only in case and is refused as a duplicate
         // before its files are looked at, which is why its old path under "1.2" can stay.
         j["addons"][0]["versions"][1]["version"] = "1.2.0-rc1";
         j["addons"][0]["versions"][1]["files"][0]["path"] = "addons/gfx/1.2.0-rc1/d3d9.dll";
         j["addons"][0]["versions"][2]["version"] = "1.2.0-RC1";
       },
       "gfx: bad or duplicate version '1.2.0-RC1'"},
      {"two recommended", [](json& j) { j["addons"][0]["versions"][1]["label"] = "recommended"; },
       "gfx: two versions labelled 'recommended'"},
      {"no files but a licence",
       [](json& j) { j["addons"][0]["versions"][0]["files"] = json::array(); }, "gfx a: no files"},
      {"name with a folder",
       [](json& j) { j["addons"][0]["versions"][0]["files"][0]["name"] = "bin/d3d9.dll"; },
       "gfx a: bad file name 'bin/d3d9.dll'"},
      {"reserved name", [](json& j) { j["addons"][0]["versions"][0]["files"][0]["name"] = "nul"; },
       "gfx a: bad file name 'nul'"},
      {"no name", [](json& j) { j["addons"][0]["versions"][0]["files"][0].erase("name"); },
       "gfx a: bad file name ''"},
      {"licence named like a file",
       [](json& j) { j["addons"][0]["versions"][0]["license"]["name"] = "D3D9.DLL"; },
       "gfx a: duplicate file 'D3D9.DLL'"},
      {"other version's folder",
       [](json& j) { j["addons"][0]["versions"][0]["files"][0]["path"] = "addons/gfx/b/d3d9.dll"; },
       "gfx a: file path 'addons/gfx/b/d3d9.dll' must be under addons/gfx/a/"},
      {"prefix case",
       [](json& j) { j["addons"][0]["versions"][0]["files"][0]["path"] = "Addons/gfx/a/d3d9.dll"; },
       "gfx a: file path 'Addons/gfx/a/d3d9.dll' must be under addons/gfx/a/"},
      {"escape from the prefix",
       [](json& j) {
         // Starts with the right prefix, so only the path check can refuse it; the message is the
         // same as for a wrong prefix.
         j["addons"][0]["versions"][0]["files"][0]["path"] = "addons/gfx/a/../../x.dll";
       },
       "gfx a: file path 'addons/gfx/a/../../x.dll' must be under addons/gfx/a/"},
      {"size 0", [](json& j) { j["addons"][0]["versions"][0]["files"][1]["size"] = 0; },
       "gfx a: bad size / sha256 for 'dxgi.dll'"},
      {"size over 64 MiB",
       [](json& j) {
         // 64 MiB is 67108864 bytes, so this is 67108865, the smallest size over the limit.
         j["addons"][0]["versions"][0]["files"][0]["size"] = AddonJson::kMaxFileSize + 1;
       },
       "gfx a: bad size / sha256 for 'd3d9.dll'"},
      {"upper-case digest",
       [](json& j) { j["addons"][0]["versions"][0]["files"][0]["sha256"] = Sha('A'); },
       "gfx a: bad size / sha256 for 'd3d9.dll'"},
      {"licence size 0", [](json& j) { j["addons"][0]["versions"][0]["license"]["size"] = 0; },
       "gfx a: bad size / sha256 for 'LICENSE.txt'"},
      {"licence outside the prefix",
       [](json& j) { j["addons"][0]["versions"][0]["license"]["path"] = "LICENSE.txt"; },
       "gfx a: file path 'LICENSE.txt' must be under addons/gfx/a/"},
      {"auto value as number", [](json& j) { j["addons"][0]["auto"]["10de"] = 1; },
       "add-on index is not valid JSON: "},
      {"size as text", [](json& j) { j["addons"][0]["versions"][0]["files"][0]["size"] = "1"; },
       "add-on index is not valid JSON: "},
      {"licence as text", [](json& j) { j["addons"][0]["versions"][0]["license"] = "x"; },
       "add-on index is not valid JSON: "},
      {"null root", [](json& j) { j = nullptr; }, "add-on index is empty"},
  };
  for (const auto& c : cases) {
    json doc = IndexJson();
    c.mutate(doc);
    // Written out before the check, so that only the call to Parse runs inside the expectation.
    const std::string text = doc.dump();
    testing::ExpectInvalidData([&] { AddonJson::Parse(text); }, c.message, c.what);
  }
  // The same vendor twice exactly cannot be held by the map.
  const std::string key = R"("auto":{)";
  // The search for the key text works because dump() without arguments writes no spaces. Only
  // "gfx" has an "auto" member, so the first match is the right one.
  std::string twice = IndexJson().dump();
  // The object now begins with "10de":false and still holds the fixture's "10de":true, so the
  // second one makes ReadChoices throw, even though each entry is fine by itself.
  twice.insert(twice.find(key) + key.size(), R"("10de":false,)");
  testing::ExpectInvalidData([&] { AddonJson::Parse(twice); }, "add-on index is not valid JSON: ");
  // Keys are checked in the order the index gives them (the fixture's writer sorts them).
  std::string unsorted = IndexJson().dump();
  // Both new keys are bad. In document order "zzzz" comes first and is reported; had the parser
  // sorted the keys, "10DE" would have been named instead.
  unsorted.insert(unsorted.find(key) + key.size(), R"("zzzz":true,"10DE":false,)");
  testing::ExpectInvalidData([&] { AddonJson::Parse(unsorted); },
                             "gfx: auto key 'zzzz' must be a 4-digit lower-case hex vendor id");
  // Empty input is a syntax error, unlike the JSON text "null" among the cases above, which is
  // reported as an empty index.
  testing::ExpectInvalidData([&] { AddonJson::Parse(""); }, "add-on index is not valid JSON: ");
  testing::ExpectInvalidData([&] { AddonJson::Parse("{\"schema\":1,}"); },
                             "add-on index is not valid JSON: ");
}

// Schema, key id and label are left at their member defaults, which already satisfy the header and
// label rules; only what has no usable default is filled in.
TEST(AddonJsonTest, ValidateChecksARecordMadeByTheProgram) {
  AddonIndex index;
  Addon addon;
  addon.id = "gfx";
  AddonVersion version;
  version.version = "1.0.0";
  version.files = {{"d3d9.dll", "addons/gfx/1.0.0/d3d9.dll", 5, Sha('b')}};
  addon.versions = {version};
  index.addons = {addon};
  EXPECT_NO_THROW(AddonJson::Validate(index));
  // "1.0" is a version text of its own, so its folder does not count as that of "1.0.0". The index
  // was valid a line earlier, which makes this path the only possible cause.
  index.addons[0].versions[0].files[0].path = "addons/gfx/1.0/d3d9.dll";
  testing::ExpectInvalidData([&] { AddonJson::Validate(index); },
                             "gfx 1.0.0: file path 'addons/gfx/1.0/d3d9.dll' must be under "
                             "addons/gfx/1.0.0/");
  // Pins the exact text of a default record: an empty value leaves just its separators, hence the
  // two spaces before the closing brace.
  EXPECT_EQ(AddonFile{}.ToString(), "AddonFile { Name = , Path = , Size = 0, Sha256 =  }");
  const Addon small{.id = "x", .auto_by_vendor = {{{"10de", true}}}};
  // An empty versions list is written as "[]", while the vendor choices get braces of their own.
  EXPECT_EQ(small.ToString(), "Addon { Id = x, Name = , Versions = [], Auto = { 10de = true } }");
}

}  // namespace
}  // namespace wn6::update
