#include "update/uri.h"

#include "update/text.h"

#include <curl/curl.h>

#include <memory>
#include <new>

#include "update/errors.h"

namespace wn6::update {
namespace {

// Any scheme parses; callers decide which schemes they accept.
constexpr unsigned int kParseFlags = CURLU_NON_SUPPORT_SCHEME;

struct CurluDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using CurluPtr = std::unique_ptr<CURLU, CurluDeleter>;

CurluPtr NewHandle() {
  CurluPtr handle(curl_url());
  if (!handle) throw std::bad_alloc();
  return handle;
}

// One part of a parsed URL, or nullopt when the URL has none (or curl refuses it).
std::optional<std::string> GetPart(CURLU* handle, CURLUPart part, unsigned int flags = 0) {
  char* value = nullptr;
  if (curl_url_get(handle, part, &value, flags) != CURLUE_OK || value == nullptr) {
    return std::nullopt;
  }
  std::string result(value);
  curl_free(value);
  return result;
}

bool HasEmbeddedNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

bool LowerAscii(std::string& text) {
  bool changed = false;
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
      changed = true;
    }
  }
  return changed;
}

bool SetUrl(CURLU* handle, std::string_view text) {
  if (text.empty() || HasEmbeddedNul(text)) return false;
  return curl_url_set(handle, CURLUPART_URL, std::string(text).c_str(), kParseFlags) == CURLUE_OK;
}

// curl repairs authorities the way browsers do ("https:/h/x" and "https:///h" both name the
// host "h"); an address from a document that needs such a repair names no host and is
// refused. Only file URLs may leave the authority empty.
bool HasAuthority(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme(text.substr(0, colon));
  LowerAscii(scheme);
  const std::string_view rest = text.substr(colon + 1);
  if (!rest.starts_with("//")) return false;
  return scheme == "file" || (rest.size() > 2 && rest.find_first_of("/?#", 2) != 2);
}

}  // namespace

std::optional<Uri> Uri::FromHandle(Curl_URL* handle) {
  Uri uri;
  auto scheme = GetPart(handle, CURLUPART_SCHEME);
  if (!scheme) return std::nullopt;
  uri.scheme_ = *std::move(scheme);
  LowerAscii(uri.scheme_);

  if (auto host = GetPart(handle, CURLUPART_HOST)) {
    uri.host_ = *std::move(host);
    if (LowerAscii(uri.host_) &&
        curl_url_set(handle, CURLUPART_HOST, uri.host_.c_str(), 0) != CURLUE_OK) {
      return std::nullopt;
    }
  }
  if (uri.host_.empty() && uri.scheme_ != "file") return std::nullopt;

  uri.has_user_info_ = GetPart(handle, CURLUPART_USER).has_value() ||
                       GetPart(handle, CURLUPART_PASSWORD).has_value();
  uri.default_port_ = !GetPart(handle, CURLUPART_PORT, CURLU_NO_DEFAULT_PORT).has_value();
  if (auto port = GetPart(handle, CURLUPART_PORT, CURLU_DEFAULT_PORT)) {
    uri.port_ = std::stoi(*port);
  }
  uri.path_ = GetPart(handle, CURLUPART_PATH).value_or("/");
  if (uri.path_.empty()) uri.path_ = "/";
  // A file URL whose path does not decode (a "%00", say) names no local file.
  if (uri.IsFile() && !GetPart(handle, CURLUPART_PATH, CURLU_URLDECODE)) return std::nullopt;

  auto text = GetPart(handle, CURLUPART_URL, CURLU_NO_DEFAULT_PORT);
  if (!text) return std::nullopt;
  uri.text_ = *std::move(text);
  return uri;
}

std::optional<Uri> Uri::TryParse(std::string_view text) {
  if (!HasAuthority(text)) return std::nullopt;
  CurluPtr handle = NewHandle();
  if (!SetUrl(handle.get(), text)) return std::nullopt;
  return FromHandle(handle.get());
}

Uri Uri::Parse(std::string_view text) {
  auto uri = TryParse(text);
  if (!uri) throw ArgumentException("invalid URI '" + std::string(text) + "'");
  return *std::move(uri);
}

Uri Uri::FromLocalPath(const std::filesystem::path& path) {
  if (!path.is_absolute() || HasEmbeddedNul(path.native())) {
    throw ArgumentException("not an absolute local path '" + path.string() + "'");
  }
  CurluPtr handle = NewHandle();
  std::optional<Uri> uri;
  if (curl_url_set(handle.get(), CURLUPART_SCHEME, "file", 0) == CURLUE_OK &&
      curl_url_set(handle.get(), CURLUPART_PATH, path.lexically_normal().c_str(),
                   CURLU_URLENCODE) == CURLUE_OK) {
    uri = FromHandle(handle.get());
  }
  if (!uri) throw ArgumentException("not a usable local path '" + path.string() + "'");
  return *std::move(uri);
}

std::filesystem::path Uri::LocalPath() const {
  if (!IsFile()) throw InvalidOperationException("not a file URL: " + text_);
  CurluPtr handle = NewHandle();
  SetUrl(handle.get(), text_);
  // Parsing already proved that the path decodes.
  return GetPart(handle.get(), CURLUPART_PATH, CURLU_URLDECODE).value_or("/");
}

std::optional<Uri> Uri::TryResolve(std::string_view reference) const {
  CurluPtr handle = NewHandle();
  if (!SetUrl(handle.get(), text_)) return std::nullopt;
  if (reference.empty()) {
    // RFC 3986: an empty reference is the base itself without its fragment (curl refuses
    // an empty text).
    curl_url_set(handle.get(), CURLUPART_FRAGMENT, nullptr, 0);
  } else if (!SetUrl(handle.get(), reference)) {
    return std::nullopt;
  }
  return FromHandle(handle.get());
}

Uri Uri::Resolve(std::string_view reference) const {
  auto uri = TryResolve(reference);
  if (!uri) throw ArgumentException("invalid URI reference '" + std::string(reference) + "'");
  return *std::move(uri);
}

std::string ReleasePathReference(std::string_view relative_path) {
  std::string reference;
  for (std::size_t start = 0;;) {
    const std::size_t slash = relative_path.find('/', start);
    reference += PercentEncodeDataString(relative_path.substr(start, slash - start));
    if (slash == std::string_view::npos) return reference;
    reference += '/';
    start = slash + 1;
  }
}

}  // namespace wn6::update
