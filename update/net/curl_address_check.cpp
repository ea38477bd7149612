#include "update/net/curl_address_check.h"

#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "update/base/ignore_case.h"
#include "update/net/curl_library.h"
#include "update/net/http_client.h"
#include "update/net/punycode.h"

namespace wn6::update::net {
namespace {

// The flags the easy handle parses CURLOPT_URL with.
constexpr unsigned int kEasyParseFlags = CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME;

struct UrlHandleDeleter {
  void operator()(CURLU* handle) const { Curl().url_cleanup(handle); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleDeleter>;

// The part as curl gives it; nullopt when it has none or cannot give it.
std::optional<std::string> GetPart(CURLU* handle, CURLUPart part, unsigned int flags) {
  char* value = nullptr;
  std::optional<std::string> text;
  if (Curl().url_get(handle, part, &value, flags) == CURLUE_OK && value != nullptr) text = value;
  Curl().free(value);
  return text;
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

bool IsAscii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Whether the label curl looks up is ours: the same ASCII letters, or the Punycode of ours.
// IDNA lower-cases letters; the policies compare hosts ignoring case.
bool SameLabel(std::string_view ours, std::string_view curls) {
  if (EqualsIgnoreAsciiCase(ours, curls)) return true;
  constexpr std::string_view kAcePrefix = "xn--";
  if (IsAscii(ours) || !EqualsIgnoreAsciiCase(curls.substr(0, kAcePrefix.size()), kAcePrefix)) {
    return false;
  }
  const std::optional<std::string> decoded = DecodePunycode(curls.substr(kAcePrefix.size()));
  return decoded && EqualsIgnoreCaseOrdinal(*decoded, ours);
}

bool SameHost(std::string_view ours, std::string_view curls) {
  for (;;) {
    const std::size_t our_dot = ours.find('.');
    const std::size_t curl_dot = curls.find('.');
    if (!SameLabel(ours.substr(0, our_dot), curls.substr(0, curl_dot))) return false;
    if (our_dot == std::string_view::npos || curl_dot == std::string_view::npos) {
      return our_dot == curl_dot;
    }
    ours.remove_prefix(our_dot + 1);
    curls.remove_prefix(curl_dot + 1);
  }
}

[[noreturn]] void CannotRead(const Uri& uri, std::string_view reason) {
  throw HttpTransportException("curl cannot read '" + uri.ToDisplayString() +
                               "': " + std::string(reason));
}

}  // namespace

void RequireCurlReadsAlike(const Uri& uri) {
  // Other schemes reach no server: the easy handle refuses them (CURLOPT_PROTOCOLS_STR).
  if (uri.Scheme() != "http" && uri.Scheme() != "https") return;
  const CurlLibrary& curl = Curl();
  const UrlHandle handle(curl.url());
  if (!handle) throw std::bad_alloc();
  if (const CURLUcode error =
          curl.url_set(handle.get(), CURLUPART_URL, uri.ToString().c_str(), kEasyParseFlags);
      error != CURLUE_OK) {
    CannotRead(uri, curl.url_strerror(error));
  }

  const std::optional<std::string> scheme = GetPart(handle.get(), CURLUPART_SCHEME, 0);
  const std::optional<std::string> host = GetPart(handle.get(), CURLUPART_HOST, CURLU_PUNYCODE);
  const std::optional<std::string> port = GetPart(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  // A host that has no ASCII form (a name IDNA disallows, or a locale that is not UTF-8)
  // fails the connection too. A curl older than 7.88 gives a name as it is, and then what it
  // looks up cannot be told.
  if (!host || !IsAscii(*host)) {
    CannotRead(uri, "no ASCII form of the host '" + uri.Host() + "'");
  }

  const std::string curl_scheme = scheme.value_or("");
  const std::string curl_port = port.value_or("");
  if (!EqualsIgnoreAsciiCase(curl_scheme, uri.Scheme()) || !SameHost(uri.Host(), *host) ||
      curl_port != std::to_string(uri.Port())) {
    throw HttpTransportException("curl reads '" + uri.ToDisplayString() + "' as another server '" +
                                 curl_scheme + "://" + *host + ":" + curl_port + "'");
  }
}

}  // namespace wn6::update::net
