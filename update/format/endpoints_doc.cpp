/*
 * Turns the bytes of an endpoint list into a checked EndpointsDoc and derives usable addresses
 * from it. Parse limits the size, reads the JSON over a record whose defaults stand for absent
 * members, and then runs Validate, which also replaces null lists with empty ones. JSON errors and
 * broken rules both leave through Refuse, so callers handle one kind of failure. OrderedBases and
 * CommunityLinks check addresses again and skip unusable entries instead of refusing, so they also
 * work on a document that was built without Parse.
 */
#include "update/format/endpoints_doc.h"

#include <algorithm>

#include "update/base/folder_uri.h"
#include "update/base/ignore_case.h"
#include "update/base/utf8.h"
#include "update/base/white_space.h"
#include "update/format/json_document.h"

namespace wn6::update {

namespace {

[[noreturn]] void Refuse(std::string message) { ThrowInvalidData(std::move(message)); }

// Only tests that the base can be normalised. The document keeps the text as written, which is why
// OrderedBases normalises it again.
void RefuseUnusableBase(std::string_view what, const std::string& base) {
  if (!EndpointsRules::NormalizeBase(base)) {
    Refuse(std::string(what) + " '" + base + "' is not an https URL");
  }
}

// Elements of an origin list must be objects: a null element is refused, not skipped.
JsonObject ElementObject(const JsonValue& v, std::string_view list) {
  if (v.IsNull()) {
    // Thrown as a JsonException so that Parse reports it with its "not valid JSON" prefix, like a
    // member of the wrong type.
    throw JsonException("a null element in '" + std::string(list) + "' at " + v.Path());
  }
  return v.AsObject();
}

template <typename T, typename ReadOne>
void ReadList(const JsonObject& o, std::string_view name, std::optional<std::vector<T>>& out,
              ReadOne read_one) {
  const auto v = o.Find(name);
  if (!v) return;  // absent: the fresh empty list stays
  if (v->IsNull()) {
    out.reset();
    return;
  }
  // Elements are collected apart and moved in at the end, so an element that throws leaves out as
  // it was.
  std::vector<T> items;
  for (const JsonValue& e : v->AsArray().Elements()) items.push_back(read_one(e));
  out = std::move(items);
}

// Text members of filled-in records: absent keeps the fresh value, null reads as empty.
void ReadText(const JsonObject& o, std::string_view name, std::string& out) {
  if (const auto v = o.Find(name)) out = v->AsText().value_or(std::string());
}

EndpointsDoc ReadDoc(const JsonObject& o) {
  EndpointsDoc doc;
  ReadText(o, "schema", doc.schema);
  // An absent version stays 0 and absent dates both stay at the year 1. Validate refuses either
  // case, so these members are required in effect.
  if (const auto v = o.Find("version")) doc.version = v->AsInt64();
  if (const auto v = o.Find("published_utc")) doc.published_utc = v->AsDateTime();
  if (const auto v = o.Find("expires_utc")) doc.expires_utc = v->AsDateTime();
  ReadList(o, "channel_origins", doc.channel_origins, [](const JsonValue& e) {
    const JsonObject c = ElementObject(e, "channel_origins");
    ChannelOrigin origin;
    ReadText(c, "base", origin.base);
    if (const auto p = c.Find("priority")) origin.priority = p->AsInt32();
    // An absent kind stays "mirror", but a null one reads as empty text and so matches neither
    // "mirror" nor "fallback".
    ReadText(c, "kind", origin.kind);
    return origin;
  });
  ReadList(o, "game_origins", doc.game_origins, [](const JsonValue& e) {
    const JsonObject g = ElementObject(e, "game_origins");
    GameOrigin origin;
    ReadText(g, "base", origin.base);
    if (const auto p = g.Find("priority")) origin.priority = p->AsInt32();
    return origin;
  });
  if (const auto v = o.Find("status_url")) doc.status_url = v->AsText();
  if (const auto v = o.Find("website")) doc.website = v->AsText();
  ReadList(o, "community", doc.community, [](const JsonValue& e) {
    CommunityLink link;
    if (e.IsNull()) return link;  // carried as an entry that yields no address
    const JsonObject c = e.AsObject();
    ReadText(c, "label", link.label);
    ReadText(c, "url", link.url);
    return link;
  });
  // A null element in these text lists becomes an empty string, unlike a null origin, which is
  // refused.
  const auto read_text = [](const JsonValue& e) { return e.AsText().value_or(std::string()); };
  ReadList(o, "relays", doc.relays, read_text);
  ReadList(o, "retired_hosts", doc.retired_hosts, read_text);
  return doc;
}

template <typename T>
void EmptyIfNull(std::optional<std::vector<T>>& list) {
  if (!list) list.emplace();
}

}  // namespace

// Gives only the sizes of the document and signature bytes, not their content; a null pointer
// counts as 0 bytes.
std::string VerifiedEndpoints::ToString() const {
  return "VerifiedEndpoints { Doc = EndpointsDoc, Json = " +
         std::to_string(json ? json->size() : 0) +
         " bytes, Sig = " + std::to_string(sig ? sig->size() : 0) + " bytes, Source = " + source +
         " }";
}

EndpointsDoc EndpointsRules::Parse(std::string_view bytes) {
  // Checked before the JSON is read, so an oversized input costs no parsing. Exactly 65536 bytes
  // still pass.
  if (bytes.size() > kMaxDocumentBytes) Refuse("endpoint list is too large");
  EndpointsDoc doc;
  try {
    const JsonDocument json = JsonDocument::Parse(bytes);
    // This refusal is not a JsonException, so the handler below lets it through and the text
    // "null" gets its own message.
    if (json.Root().IsNull()) Refuse("endpoint list is empty");
    doc = ReadDoc(json.Root().AsObject());
  } catch (const JsonException& e) {
    Refuse("endpoint list is not valid JSON: " + e.Message());
  }
  // Runs outside the try block and only on a completely read document, so its messages carry no
  // JSON prefix.
  Validate(doc);
  return doc;
}

void EndpointsRules::Validate(EndpointsDoc& doc) {
  if (doc.schema != "hwn6-endpoints/v1") {
    Refuse("unknown endpoint list schema '" + doc.schema + "'");
  }
  if (doc.version < 1) Refuse("endpoint list version must be >= 1");
  // Compares instants, not wall times: 2026-12-01T09:00:00+09:00 equals 2026-12-01T00:00:00Z, and
  // equal dates are refused too.
  if (!(doc.published_utc.utc < doc.expires_utc.utc)) {
    Refuse("endpoint list expires_utc must be after published_utc");
  }
  // The lists must be filled in before the loops below dereference them.
  EmptyIfNull(doc.channel_origins);
  EmptyIfNull(doc.game_origins);
  EmptyIfNull(doc.community);
  EmptyIfNull(doc.relays);
  EmptyIfNull(doc.retired_hosts);
  for (const auto& origin : *doc.channel_origins) RefuseUnusableBase("channel origin", origin.base);
  for (const auto& origin : *doc.game_origins) RefuseUnusableBase("game origin", origin.base);
  // Absent and empty both mean no address and pass. The empty test has to come first, because
  // HttpsUri yields nothing for empty text.
  if (doc.status_url && !doc.status_url->empty() && !HttpsUri(doc.status_url)) {
    Refuse("status_url is not an https URL");
  }
  if (doc.website && !doc.website->empty() && !HttpsUri(doc.website)) {
    Refuse("website is not an https URL");
  }
}

std::optional<Uri> EndpointsRules::HttpsUri(const std::optional<std::string>& text) {
  // The length counts UTF-16 units rather than bytes, and is tested before the text is parsed.
  if (!text || text->empty() || Utf16Length(*text) > kMaxUrlLength) return std::nullopt;
  auto uri = Uri::TryParse(*text);
  if (!uri || uri->Scheme() != "https" || uri->Host().empty() || uri->HasUserInfo()) {
    return std::nullopt;
  }
  return uri;
}

std::optional<Uri> EndpointsRules::NormalizeBase(const std::optional<std::string>& text) {
  const auto uri = HttpsUri(text);
  if (!uri) return std::nullopt;
  return FolderUri(*uri);
}

bool EndpointsRules::IsRetired(const EndpointsDoc* doc, const Uri& uri) {
  // Without a document, or with a null list, no host counts as retired.
  if (!doc || !doc->retired_hosts) return false;
  return std::any_of(doc->retired_hosts->begin(), doc->retired_hosts->end(),
                     [&](const std::string& host) {
                       // The whole host must match, apart from letter case and white space around
                       // the entry; an entry "a.example" does not cover "cdn.a.example".
                       return EqualsIgnoreCaseOrdinal(TrimWhiteSpace(host), uri.Host());
                     });
}

std::vector<Uri> EndpointsRules::OrderedBases(const EndpointsDoc& doc, std::string_view kind) {
  std::vector<ChannelOrigin> origins;
  if (doc.channel_origins) {
    std::copy_if(doc.channel_origins->begin(), doc.channel_origins->end(),
                 std::back_inserter(origins),
                 [&](const ChannelOrigin& o) { return o.kind == kind; });
  }
  // Lower numbers come first, and the stable sort keeps document order among equal priorities.
  std::stable_sort(
      origins.begin(), origins.end(),
      [](const ChannelOrigin& a, const ChannelOrigin& b) { return a.priority < b.priority; });
  std::vector<Uri> bases;
  for (const auto& origin : origins) {
    auto uri = NormalizeBase(origin.base);
    if (!uri || IsRetired(&doc, *uri)) continue;
    if (std::find(bases.begin(), bases.end(), *uri) != bases.end()) continue;
    bases.push_back(std::move(*uri));
  }
  return bases;
}

std::vector<std::pair<std::string, Uri>> EndpointsRules::CommunityLinks(const EndpointsDoc* doc) {
  std::vector<std::pair<std::string, Uri>> links;
  if (!doc || !doc->community) return links;
  for (const auto& link : *doc->community) {
    auto uri = HttpsUri(link.url);
    if (!uri) continue;
    const bool repeated = std::any_of(links.begin(), links.end(), [&](const auto& l) {
      return l.second.ToString() == uri->ToString();
    });
    if (repeated) continue;
    // The pair names the link by its host; the label from the document plays no part.
    links.emplace_back(uri->Host(), std::move(*uri));
    // Only accepted links count toward the limit, so skipped and repeated entries take up no
    // place.
    if (links.size() == 4) break;
  }
  return links;
}

}  // namespace wn6::update
