// Differential fuzzer: Uri against curl's URL API, which Uri was built on before it had its
// own parser. The input is a base URI, then, after the first newline, a reference to resolve
// against it; a base that is an absolute local path also goes through FromLocalPath. Both
// must accept or refuse alike and give the same parts, except where curl's answer is the odd
// or unsafe one and Uri differs on purpose (each such class is a unit case in uri_test.cpp):
//   - A scheme must start with a letter ("1a://h/" is refused).
//   - A host must not hold "|", a "%" that starts no escape, or escapes of "%", "|" or DEL:
//     curl kept those, and wrote DEL into the canonical text.
//   - An escaped host is decoded before the numeric IPv4 forms are read, so the canonical
//     text parses to itself ("https://%31/" is "https://0.0.0.1/"; curl gave "https://1/",
//     whose own parse is "https://0.0.0.1/"). The oracle answers curl's parse of its own text.
//   - IPv6 zone identifiers are refused, and a literal is always written in inet_ntop's form
//     (curl kept a spelling of the same length, "[::ffff:102:304]").
//   - ws and wss drop their default ports (the system's curl is built without WebSockets).
//   - A file URL has port -1 (curl: 0), is refused with a query (curl dropped it) and with an
//     escape that decodes to "/" or a "." or ".." segment (its local path would name another
//     file), a drive letter is looked for after dot segments are removed and also before a
//     fragment ("file:///../c:/x", "file:///c:#f"), and FromLocalPath
//     writes upper-case escapes (curl: lower-case).
//   - curl rewrites the ";options" of mail URLs' user information; Uri keeps it as written.
//   - References resolve by RFC 3986 section 5.2. curl's resolver does not: it cut the base at
//     the last "/" of its fragment, resolved "#f" below the base's folder, took "https:/h" and
//     "///h" as naming the host "h", escaped non-ASCII bytes and wrote a blank in a query as
//     "+". Uri escapes a blank as "%20" and keeps UTF-8; an absolute or network-path
//     reference must parse on its own; a relative reference whose first segment holds ":" is
//     refused. The oracle resolves by the same rules with curl's parser, and leaves out
//     relative references with non-ASCII bytes.
// Both keep a non-ASCII host as UTF-8; the ASCII name curl looks it up by (IDNA) can be
// another host ("１２７．０．０．１" is 127.0.0.1), which the HTTP client checks before each
// request (net/curl_address_check.h).
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "update/base/ascii.h"
#include "update/base/errors.h"
#include "update/base/uri.h"

namespace {

using wn6::update::IsAsciiLetter;
using wn6::update::ToLowerAscii;
using wn6::update::Uri;
constexpr std::size_t kNpos = std::string_view::npos;

struct Answer {
  std::string text, scheme, host, path;
  int port = -1;
  bool default_port = true;
  bool has_user_info = false;
  std::string local_path;  // file URLs only
  bool operator==(const Answer&) const = default;
};

// The former implementation of Uri, over curl's URL API.
namespace curl_oracle {

constexpr unsigned int kParseFlags = CURLU_NON_SUPPORT_SCHEME;

struct CurluDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using CurluPtr = std::unique_ptr<CURLU, CurluDeleter>;

CurluPtr NewHandle() {
  CurluPtr handle(curl_url());
  if (!handle) std::abort();
  return handle;
}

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

bool SetUrl(CURLU* handle, std::string_view text) {
  if (text.empty() || HasEmbeddedNul(text)) return false;
  return curl_url_set(handle, CURLUPART_URL, std::string(text).c_str(), kParseFlags) == CURLUE_OK;
}

bool HasAuthority(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string scheme = ToLowerAscii(text.substr(0, colon));
  const std::string_view rest = text.substr(colon + 1);
  if (!rest.starts_with("//")) return false;
  return scheme == "file" || (rest.size() > 2 && rest.find_first_of("/?#", 2) != 2);
}

std::optional<Answer> FromHandle(CURLU* handle) {
  Answer uri;
  auto scheme = GetPart(handle, CURLUPART_SCHEME);
  if (!scheme) return std::nullopt;
  uri.scheme = ToLowerAscii(*scheme);
  if (auto host = GetPart(handle, CURLUPART_HOST)) {
    uri.host = ToLowerAscii(*host);
    if (uri.host != *host &&
        curl_url_set(handle, CURLUPART_HOST, uri.host.c_str(), 0) != CURLUE_OK) {
      return std::nullopt;
    }
  }
  if (uri.host.empty() && uri.scheme != "file") return std::nullopt;
  uri.has_user_info = GetPart(handle, CURLUPART_USER).has_value() ||
                      GetPart(handle, CURLUPART_PASSWORD).has_value();
  uri.default_port = !GetPart(handle, CURLUPART_PORT, CURLU_NO_DEFAULT_PORT).has_value();
  if (auto port = GetPart(handle, CURLUPART_PORT, CURLU_DEFAULT_PORT)) uri.port = std::stoi(*port);
  uri.path = GetPart(handle, CURLUPART_PATH).value_or("/");
  if (uri.path.empty()) uri.path = "/";
  if (uri.scheme == "file") {
    auto local = GetPart(handle, CURLUPART_PATH, CURLU_URLDECODE);
    if (!local) return std::nullopt;
    uri.local_path = *std::move(local);
  }
  auto text = GetPart(handle, CURLUPART_URL, CURLU_NO_DEFAULT_PORT);
  if (!text) return std::nullopt;
  uri.text = *std::move(text);
  return uri;
}

std::optional<Answer> TryParse(std::string_view text) {
  if (!HasAuthority(text)) return std::nullopt;
  CurluPtr handle = NewHandle();
  if (!SetUrl(handle.get(), text)) return std::nullopt;
  return FromHandle(handle.get());
}

// The former TryResolve, except that the base's fragment is left out first.
std::optional<Answer> TryResolve(const Answer& base, std::string_view reference) {
  CurluPtr handle = NewHandle();
  if (!SetUrl(handle.get(), base.text)) return std::nullopt;
  curl_url_set(handle.get(), CURLUPART_FRAGMENT, nullptr, 0);
  if (!reference.empty() && !SetUrl(handle.get(), reference)) return std::nullopt;
  return FromHandle(handle.get());
}

std::optional<Answer> FromLocalPath(const std::filesystem::path& path) {
  if (!path.is_absolute() || HasEmbeddedNul(path.native())) return std::nullopt;
  CurluPtr handle = NewHandle();
  if (curl_url_set(handle.get(), CURLUPART_SCHEME, "file", 0) != CURLUE_OK ||
      curl_url_set(handle.get(), CURLUPART_PATH, path.lexically_normal().c_str(),
                   CURLU_URLENCODE) != CURLUE_OK) {
    return std::nullopt;
  }
  return FromHandle(handle.get());
}

}  // namespace curl_oracle

[[noreturn]] void Diverged(const char* what, std::string_view input,
                           const std::optional<Answer>& ours,
                           const std::optional<Answer>& expected) {
  const auto show = [](const std::optional<Answer>& a) {
    if (!a) return std::string("refused");
    return a->text + " scheme=" + a->scheme + " host=" + a->host +
           " port=" + std::to_string(a->port) + (a->default_port ? " default" : " explicit") +
           (a->has_user_info ? " user-info" : "") + " path=" + a->path + " local=" + a->local_path;
  };
  std::fprintf(stderr, "%s diverged for '%.*s'\n  ours:     %s\n  expected: %s\n", what,
               static_cast<int>(input.size()), input.data(), show(ours).c_str(),
               show(expected).c_str());
  std::abort();
}

void Require(bool condition, const char* what, std::string_view input) {
  if (condition) return;
  std::fprintf(stderr, "%s for '%.*s'\n", what, static_cast<int>(input.size()), input.data());
  std::abort();
}

bool HasNonAscii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

// The authority of "scheme://authority/...", empty when there is none.
std::string_view AuthorityOf(std::string_view text) {
  const std::size_t start = text.find("//");
  if (start == std::string_view::npos) return {};
  const std::string_view rest = text.substr(start + 2);
  return rest.substr(0, rest.find_first_of("/?#"));
}

std::string DecodeEscapes(std::string_view text) {
  if (text.empty()) return {};  // a length of 0 would make curl take the length of a C string
  char* decoded = curl_easy_unescape(nullptr, text.data(), static_cast<int>(text.size()), nullptr);
  if (decoded == nullptr) std::abort();
  std::string result(decoded);
  curl_free(decoded);
  return result;
}

// Whether each escape-decoded segment of a file URL's path is one segment of its local path.
bool NamesLocalPath(std::string_view path) {
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string segment = DecodeEscapes(path.substr(start, end - start));
    if (segment == "." || segment == ".." || segment.find('/') != std::string::npos) return false;
    start = end + 1;
  }
  return true;
}

std::optional<Answer> ExpectedParse(std::string_view text, bool* skip);

// curl's parse with the deliberate differences applied, once.
std::optional<Answer> ExpectedParseOnce(std::string_view text, bool* skip) {
  // Built without WebSockets, curl does not know ws and wss: read them as http and https.
  const std::string scheme = ToLowerAscii(text.substr(0, text.find(':')));
  if (scheme == "ws" || scheme == "wss") {
    const std::string as_http =
        (scheme == "ws" ? "http" : "https") + std::string(text.substr(scheme.size()));
    auto answer = ExpectedParseOnce(as_http, skip);
    if (answer) {
      answer->text = scheme + answer->text.substr(answer->scheme.size());
      answer->scheme = scheme;
    }
    return answer;
  }

  std::optional<Answer> answer = curl_oracle::TryParse(text);
  if (!answer) return std::nullopt;
  if (!IsAsciiLetter(answer->scheme[0])) return std::nullopt;
  if (answer->host.find_first_of("|%\x7f") != std::string::npos) return std::nullopt;
  const std::string_view authority = AuthorityOf(text);
  const std::size_t at = authority.find('@');
  const std::string_view host_port = at == kNpos ? authority : authority.substr(at + 1);
  if (host_port.starts_with('[') && host_port.find('%') < host_port.find(']')) {
    return std::nullopt;  // a zone identifier
  }
  const bool mail = answer->scheme == "imap" || answer->scheme == "imaps" ||
                    answer->scheme == "pop3" || answer->scheme == "pop3s" ||
                    answer->scheme == "smtp" || answer->scheme == "smtps";
  if (mail && at != kNpos && authority.substr(0, at).find(';') != kNpos) {
    *skip = true;  // curl rewrites the login options
    return std::nullopt;
  }
  if (answer->scheme == "file") {
    const std::string_view after_scheme = text.substr(5);
    if (after_scheme.substr(0, after_scheme.find('#')).find('?') != std::string_view::npos) {
      return std::nullopt;
    }
    if (!NamesLocalPath(answer->path)) return std::nullopt;
    // curl looks for a drive letter before it removes dot segments ("file:///../c:/x"), and
    // takes "file:///c:#f", as "c:" is followed by neither "/" nor the end of the text.
    const std::string_view path = answer->path;
    if (path.size() >= 3 && IsAsciiLetter(path[1]) && (path[2] == ':' || path[2] == '|') &&
        (path.size() == 3 || path[3] == '/' || path[3] == '\\')) {
      return std::nullopt;
    }
    answer->port = -1;
  }
  if (answer->host.starts_with('[')) {
    in6_addr address{};
    char shortest[INET6_ADDRSTRLEN];
    const std::string literal = answer->host.substr(1, answer->host.size() - 2);
    if (inet_pton(AF_INET6, literal.c_str(), &address) != 1 ||
        inet_ntop(AF_INET6, &address, shortest, sizeof shortest) == nullptr) {
      std::abort();
    }
    const std::string host = "[" + std::string(shortest) + "]";
    const std::string_view written = AuthorityOf(answer->text);
    const std::size_t at =
        answer->text.find("://") + 3 + (answer->has_user_info ? written.find('@') + 1 : 0);
    if (answer->text.compare(at, answer->host.size(), answer->host) != 0) std::abort();
    answer->text.replace(at, answer->host.size(), host);
    answer->host = host;
  }
  return answer;
}

// curl's canonical text is not always a fixed point of its parse; Uri's is, so the expected
// answer is that of curl's text when it differs.
std::optional<Answer> ExpectedParse(std::string_view text, bool* skip) {
  std::optional<Answer> answer = ExpectedParseOnce(text, skip);
  if (!answer) return answer;
  const std::optional<Answer> again = curl_oracle::TryParse(answer->text);
  if (!again || again->text == answer->text) return answer;
  return ExpectedParseOnce(answer->text, skip);
}

std::optional<Answer> OursParse(std::string_view text) {
  const std::optional<Uri> uri = Uri::TryParse(text);
  if (!uri) return std::nullopt;
  Answer answer{uri->ToString(), uri->Scheme(),        uri->Host(),        uri->Path(),
                uri->Port(),     uri->IsDefaultPort(), uri->HasUserInfo(), {}};
  if (uri->IsFile()) answer.local_path = uri->LocalPath().string();
  return answer;
}

std::optional<Answer> Ours(const std::optional<Uri>& uri) {
  if (!uri) return std::nullopt;
  return OursParse(uri->ToString());
}

// What holds for every URI Uri accepts, whatever curl says.
void CheckInvariants(const Uri& uri, std::string_view input) {
  const std::string& text = uri.ToString();
  Require(text.starts_with(uri.Scheme() + "://"), "text does not start with the scheme", input);
  Require(uri.Path().starts_with('/'), "path does not start with '/'", input);
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    Require(u > 0x20 && u != 0x7f, "canonical text holds a character outside URI syntax", input);
  }
  const std::optional<Uri> again = Uri::TryParse(text);
  Require(again && *again == uri && again->Host() == uri.Host() && again->Port() == uri.Port() &&
              again->Path() == uri.Path() && again->HasUserInfo() == uri.HasUserInfo(),
          "canonical text does not parse to itself", input);
  Require(uri.IsFile() == uri.Host().empty(), "only file URLs have no host", input);
  const std::optional<Uri> self = uri.TryResolve("");
  Require(self && self->ToString() == text.substr(0, text.find('#')),
          "the empty reference is not the base without its fragment", input);
}

// Blanks after a relative reference's authority are data, escaped as "%20".
std::string EscapeBlanks(std::string_view reference) {
  std::size_t start = 0;
  if (reference.starts_with("//")) {
    start = std::min(reference.find_first_of("/?#", 2), reference.size());
  }
  std::string escaped(reference.substr(0, start));
  for (const char c : reference.substr(start)) {
    if (c == ' ') {
      escaped += "%20";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

// Where curl's merge of a relative reference with the base path departs from RFC 3986.
bool CurlMergesWrongly(const Answer& base, std::string_view reference) {
  // It resolves nothing against "file:///".
  if (base.scheme == "file" && base.path == "/") return true;
  const std::size_t path_end = reference.find_first_of("?#");
  std::string_view path = reference.substr(0, path_end);
  if (path.empty() || path.starts_with('/')) return false;
  // It drops empty segments, of the base path ("/a//b") or made by the reference (".//x").
  if (base.path.find("//") != std::string::npos || path.find("//") != kNpos) return true;
  // It drops the "/" of "./?q" and "../?q".
  if (path.starts_with("./")) path.remove_prefix(2);
  while (path.starts_with("../")) path.remove_prefix(3);
  return path.empty() && path_end != kNpos && reference[path_end] == '?';
}

// curl's resolution, made to follow RFC 3986 section 5.2 where it does not; nullopt with
// skip set where there is nothing to compare with.
std::optional<Answer> ExpectedResolve(const Answer& base, std::string_view reference, bool* skip) {
  const std::size_t first_delimiter = reference.find_first_of(":/?#");
  if (first_delimiter != std::string_view::npos && reference[first_delimiter] == ':') {
    return ExpectedParse(reference, skip);  // absolute, or no relative reference
  }
  const std::string escaped = EscapeBlanks(reference);
  if (reference.starts_with("//")) return ExpectedParse(base.scheme + ":" + escaped, skip);
  if (HasNonAscii(reference)) {
    *skip = true;
    return std::nullopt;
  }
  // A file URL takes no query.
  if (base.scheme == "file" &&
      reference.substr(0, reference.find('#')).find('?') != std::string_view::npos) {
    return std::nullopt;
  }
  if (reference.starts_with('#')) {
    return ExpectedParse(base.text.substr(0, base.text.find('#')) + escaped, skip);
  }
  if (CurlMergesWrongly(base, reference)) {
    // The merge RFC 3986 section 5.2.3 describes, parsed by curl.
    std::string target = base.scheme + "://" + std::string(AuthorityOf(base.text));
    if (reference.starts_with('/')) {
      target += escaped;
    } else if (reference.empty() || reference.starts_with('?')) {
      const std::string_view whole = base.text;
      const std::string_view path_query = whole.substr(0, whole.find('#')).substr(target.size());
      target.append(reference.empty() ? path_query : path_query.substr(0, path_query.find('?')));
      target += escaped;
    } else {
      target += base.path.substr(0, base.path.rfind('/') + 1) + escaped;
    }
    return ExpectedParse(target, skip);
  }
  std::optional<Answer> answer = curl_oracle::TryResolve(base, escaped);
  if (!answer) return std::nullopt;
  return ExpectedParse(answer->text, skip);
}

void CheckParse(std::string_view text) {
  bool skip = false;
  const std::optional<Answer> expected = ExpectedParse(text, &skip);
  const std::optional<Answer> ours = OursParse(text);
  if (!skip && ours != expected) Diverged("TryParse", text, ours, expected);
  if (const auto uri = Uri::TryParse(text)) CheckInvariants(*uri, text);
}

void CheckResolve(std::string_view base_text, std::string_view reference, std::string_view input) {
  const std::optional<Uri> base = Uri::TryParse(base_text);
  if (!base) return;
  const std::optional<Uri> resolved = base->TryResolve(reference);
  if (resolved) CheckInvariants(*resolved, input);

  bool skip = false;
  const std::optional<Answer> curl_base = ExpectedParse(base_text, &skip);
  if (skip || curl_base != Ours(base)) return;
  const std::optional<Answer> expected = ExpectedResolve(*curl_base, reference, &skip);
  const std::optional<Answer> ours = Ours(resolved);
  if (!skip && ours != expected) Diverged("TryResolve", input, ours, expected);
}

std::string UpperEscapes(std::string text) {
  for (std::size_t i = 0; i + 2 < text.size(); ++i) {
    if (text[i] != '%') continue;
    for (std::size_t k = i + 1; k <= i + 2; ++k) {
      if (text[k] >= 'a' && text[k] <= 'f') text[k] = static_cast<char>(text[k] - 'a' + 'A');
    }
  }
  return text;
}

void CheckFromLocalPath(std::string_view text) {
  const std::filesystem::path path{std::string(text)};
  std::optional<Answer> expected = curl_oracle::FromLocalPath(path);
  if (expected) {
    expected->port = -1;
    expected->text = UpperEscapes(expected->text);
    expected->path = UpperEscapes(expected->path);
  }
  std::optional<Answer> ours;
  try {
    ours = Ours(Uri::FromLocalPath(path));
    Require(ours.has_value(), "FromLocalPath's text does not parse", text);
    Require(ours->local_path == path.lexically_normal().string(),
            "FromLocalPath does not keep the path", text);
  } catch (const wn6::update::ArgumentException&) {
  }
  if (ours != expected) Diverged("FromLocalPath", text, ours, expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  const std::string_view base = input.substr(0, newline);
  CheckParse(base);
  if (base.starts_with('/')) CheckFromLocalPath(base);
  if (newline != std::string_view::npos) CheckResolve(base, input.substr(newline + 1), input);
  return 0;
}
