#pragma once

// Small signed documents beside the release (the launcher information, the add-on index):
// tried mirror by mirror, each copy verified with the launcher key and parsed, the first
// good copy wins. A document that some mirror reports as missing (404) is "not published"
// and answers nullopt instead of an error, unless a signature failed somewhere.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "update/base/uri.h"
#include "update/net/http_source.h"

namespace wn6::update {

struct SignedFetchRequest {
  std::string path;          // relative to each base URL
  std::int64_t cap = 65536;  // the document's byte cap
  std::string label;         // names the document in messages ("launcher info")
  // How long fetching the document, and then its signature, may take each.
  std::chrono::milliseconds time_limit = std::chrono::seconds(60);
};

// Runs the mirror loop; `accept` parses one copy's bytes (throwing on a bad document).
// True when a copy was accepted, false when the document is not published.
bool FetchSignedBytes(net::IHttpSource& source, const std::vector<Uri>& base_urls,
                      const std::optional<std::string>& launcher_key_pem,
                      const SignedFetchRequest& request,
                      const std::function<void(std::string_view)>& accept, std::stop_token token);

template <typename T, typename Parse>
std::optional<T> FetchSigned(net::IHttpSource& source, const std::vector<Uri>& base_urls,
                             const std::optional<std::string>& launcher_key_pem,
                             const SignedFetchRequest& request, Parse parse,
                             std::stop_token token) {
  std::optional<T> document;
  const bool found = FetchSignedBytes(
      source, base_urls, launcher_key_pem, request,
      [&](std::string_view bytes) { document.emplace(parse(bytes)); }, token);
  if (!found) return std::nullopt;
  return document;
}

}  // namespace wn6::update
