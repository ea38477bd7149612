#pragma once

// The signed endpoint list: where the launcher finds its mirrors, the game's web origins,
// the status document, the website and community links, and which hosts it must stop
// using. Discovery verifies and caches it; the launcher configuration merges it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "update/base/errors.h"
#include "update/base/uri.h"
#include "update/format/date_time.h"

namespace wn6::update {

struct ChannelOrigin {
  std::string base;
  std::int32_t priority = 0;
  std::string kind = "mirror";
  bool operator==(const ChannelOrigin&) const = default;
};

struct GameOrigin {
  std::string base;
  std::int32_t priority = 0;
  bool operator==(const GameOrigin&) const = default;
};

struct CommunityLink {
  std::string label;
  std::string url;
  bool operator==(const CommunityLink&) const = default;
};

struct EndpointsDoc {
  std::string schema = "hwn6-endpoints/v1";
  std::int64_t version = 0;
  JsonDateTime published_utc = JsonDateTime::Min();
  JsonDateTime expires_utc = JsonDateTime::Min();
  // Lists are absent (nullopt) only when the document wrote null; Validate makes them empty.
  std::optional<std::vector<ChannelOrigin>> channel_origins = std::vector<ChannelOrigin>{};
  std::optional<std::vector<GameOrigin>> game_origins = std::vector<GameOrigin>{};
  std::optional<std::string> status_url;
  std::optional<std::string> website;
  std::optional<std::vector<CommunityLink>> community = std::vector<CommunityLink>{};
  std::optional<std::vector<std::string>> relays = std::vector<std::string>{};
  std::optional<std::vector<std::string>> retired_hosts = std::vector<std::string>{};

  bool operator==(const EndpointsDoc&) const = default;
};

// A verified list with the exact bytes its signature covers.
struct VerifiedEndpoints {
  std::shared_ptr<const EndpointsDoc> doc;
  std::shared_ptr<const std::string> json;
  std::shared_ptr<const std::string> sig;
  std::string source;  // "cache" or the label of the origin that served it

  bool operator==(const VerifiedEndpoints&) const = default;
  std::string ToString() const;
};

class EndpointsRules {
 public:
  static constexpr std::size_t kMaxDocumentBytes = 65536;
  static constexpr std::size_t kMaxUrlLength = 2048;

  // Reads and validates a list; UpdateException kind 2 with the rule's message.
  static EndpointsDoc Parse(std::string_view bytes);
  static void Validate(EndpointsDoc& doc);

  // An absolute https URI with a host and no user information, or nullopt.
  static std::optional<Uri> HttpsUri(const std::optional<std::string>& text);
  // HttpsUri as a folder: "/" at the end of the path, a query kept after it, a fragment
  // dropped (FolderUri).
  static std::optional<Uri> NormalizeBase(const std::optional<std::string>& text);
  static bool IsRetired(const EndpointsDoc* doc, const Uri& uri);
  // Channel origins of one kind ("mirror" or "fallback") by priority, normalised, not
  // retired, without repeats.
  static std::vector<Uri> OrderedBases(const EndpointsDoc& doc, std::string_view kind);
  // At most four (host, address) pairs of the https community links.
  static std::vector<std::pair<std::string, Uri>> CommunityLinks(const EndpointsDoc* doc);
};

}  // namespace wn6::update
