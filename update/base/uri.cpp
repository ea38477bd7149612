#include "update/base/uri.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "update/base/ascii.h"
#include "update/base/errors.h"
#include "update/base/hex.h"
#include "update/base/percent_decode.h"
#include "update/base/percent_encoding.h"

namespace wn6::update {
namespace {

constexpr std::size_t kNpos = std::string_view::npos;

// Longer schemes are refused, as curl, which fetches these addresses, refuses them.
constexpr std::size_t kMaxSchemeLength = 40;

struct SchemePort {
  std::string_view scheme;
  int port;
};

// The schemes whose default port the canonical text leaves out: those curl speaks.
constexpr SchemePort kDefaultPorts[] = {
    {"dict", 2628},  {"ftp", 21},    {"ftps", 990},  {"gopher", 70}, {"gophers", 70},
    {"http", 80},    {"https", 443}, {"imap", 143},  {"imaps", 993}, {"ldap", 389},
    {"ldaps", 636},  {"mqtt", 1883}, {"pop3", 110},  {"pop3s", 995}, {"rtmp", 1935},
    {"rtmpe", 1935}, {"rtmps", 443}, {"rtmpt", 80},  {"rtmpte", 80}, {"rtmpts", 443},
    {"rtsp", 554},   {"scp", 22},    {"sftp", 22},   {"smb", 445},   {"smbs", 445},
    {"smtp", 25},    {"smtps", 465}, {"telnet", 23}, {"tftp", 69},   {"ws", 80},
    {"wss", 443},
};

int DefaultPort(std::string_view scheme) {
  for (const auto& entry : kDefaultPorts) {
    if (entry.scheme == scheme) return entry.port;
  }
  return -1;
}

// Blanks, control characters and DEL are outside URI syntax in every part.
bool HasCharacterOutsideSyntax(std::string_view text) {
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f) return true;
  }
  return false;
}

// Letters, digits, "-", ".", "_", "~" and non-ASCII (UTF-8) bytes. The other characters
// RFC 3986 allows in a registered name (sub-delimiters, escapes of anything else) name no
// host a resolver finds.
bool IsHostCharacter(char c) {
  return IsAsciiLetter(c) || IsAsciiDigit(c) || c == '-' || c == '.' || c == '_' || c == '~' ||
         static_cast<unsigned char>(c) >= 0x80;
}

bool IsScheme(std::string_view text) {
  if (text.empty() || text.size() > kMaxSchemeLength || !IsAsciiLetter(text[0])) return false;
  for (const char c : text) {
    if (!IsAsciiLetter(c) && !IsAsciiDigit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// The parts of a URI reference as RFC 3986 appendix B splits it; nullopt for an absent part
// (an empty query "?" is present and empty).
struct Parts {
  std::optional<std::string_view> scheme;
  std::optional<std::string_view> authority;
  std::string_view path;
  std::optional<std::string_view> query;
  std::optional<std::string_view> fragment;
};

Parts Split(std::string_view text) {
  Parts parts;
  const std::size_t colon = text.find_first_of(":/?#");
  if (colon != kNpos && colon > 0 && text[colon] == ':') {
    parts.scheme = text.substr(0, colon);
    text.remove_prefix(colon + 1);
  }
  if (text.starts_with("//")) {
    text.remove_prefix(2);
    const std::size_t end = std::min(text.find_first_of("/?#"), text.size());
    parts.authority = text.substr(0, end);
    text.remove_prefix(end);
  }
  const std::size_t path_end = std::min(text.find_first_of("?#"), text.size());
  parts.path = text.substr(0, path_end);
  text.remove_prefix(path_end);
  if (text.starts_with('?')) {
    const std::size_t end = std::min(text.find('#'), text.size());
    parts.query = text.substr(1, end - 1);
    text.remove_prefix(end);
  }
  if (text.starts_with('#')) parts.fragment = text.substr(1);
  return parts;
}

// RFC 3986 section 5.2.4.
std::string RemoveDotSegments(std::string_view input) {
  std::string output;
  const auto drop_last_segment = [&] {
    const std::size_t slash = output.rfind('/');
    output.erase(slash == std::string::npos ? 0 : slash);
  };
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.remove_prefix(3);
    } else if (input.starts_with("./")) {
      input.remove_prefix(2);
    } else if (input.starts_with("/./")) {
      input.remove_prefix(2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../")) {
      input.remove_prefix(3);
      drop_last_segment();
    } else if (input == "/..") {
      input = "/";
      drop_last_segment();
    } else if (input == "." || input == "..") {
      input = {};
    } else {
      const std::size_t end = std::min(input.find('/', 1), input.size());
      output += input.substr(0, end);
      input.remove_prefix(end);
    }
  }
  return output;
}

// A host written as a number in the forms inet_aton takes ("127.1", "0x7f.0.0.1",
// "2130706433") names that IPv4 address, and curl connects to it: the canonical text names
// it in dotted decimal. nullopt for any other host.
std::optional<std::string> DottedIpv4(std::string_view host) {
  std::array<std::uint64_t, 4> parts{};
  std::size_t count = 0;
  for (std::size_t i = 0;;) {
    if (count == parts.size() || i == host.size() || !IsAsciiDigit(host[i])) return std::nullopt;
    int base = 10;
    if (host[i] == '0') {
      base = 8;
      if (i + 2 < host.size() && (host[i + 1] == 'x' || host[i + 1] == 'X') &&
          IsHexDigit(host[i + 2])) {
        base = 16;
        i += 2;
      }
    }
    std::uint64_t value = 0;
    for (; i < host.size(); ++i) {
      const int digit = HexDigitValue(host[i]);
      if (digit < 0 || digit >= base) break;
      value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
      if (value > 0xFFFFFFFF) return std::nullopt;
    }
    parts[count++] = value;
    if (i == host.size()) break;
    if (host[i] != '.') return std::nullopt;
    ++i;
  }
  // The last number fills the bytes the earlier ones leave.
  std::uint64_t address = 0;
  for (std::size_t k = 0; k + 1 < count; ++k) {
    if (parts[k] > 0xFF) return std::nullopt;
    address |= parts[k] << (8 * (3 - k));
  }
  const std::uint64_t last = parts[count - 1];
  if (last >> (8 * (5 - count)) != 0) return std::nullopt;
  address |= last;
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// An IPv6 literal without its brackets, in the shortest form inet_ntop writes. Zone
// identifiers ("fe80::1%25eth0") are refused: they only name link-local interfaces of this
// machine.
std::optional<std::string> CanonicalIpv6(std::string_view literal) {
  if (literal.empty() || literal.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  in6_addr address{};
  if (::inet_pton(AF_INET6, std::string(literal).c_str(), &address) != 1) return std::nullopt;
  char text[INET6_ADDRSTRLEN];
  if (::inet_ntop(AF_INET6, &address, text, sizeof text) == nullptr) return std::nullopt;
  return "[" + std::string(text) + "]";
}

// The canonical form of a host, or nullopt for text that names none.
std::optional<std::string> CanonicalHost(std::string_view host) {
  if (host.starts_with('[')) {
    if (!host.ends_with(']')) return std::nullopt;
    return CanonicalIpv6(host.substr(1, host.size() - 2));
  }
  for (const char c : host) {
    if (!IsHostCharacter(c) && c != '%') return std::nullopt;
  }
  std::optional<std::string> decoded = PercentDecodeStrict(host);
  if (!decoded || decoded->empty()) return std::nullopt;
  for (const char c : *decoded) {
    if (!IsHostCharacter(c)) return std::nullopt;
  }
  if (auto ipv4 = DottedIpv4(*decoded)) return ipv4;
  return ToLowerAscii(*decoded);
}

// The port number of "h:<digits>", -1 for none ("h:" takes the default port, as browsers
// do), nullopt for a refused one.
std::optional<int> ParsePort(std::string_view digits) {
  int port = 0;
  for (const char c : digits) {
    if (!IsAsciiDigit(c)) return std::nullopt;
    port = port * 10 + (c - '0');
    if (port > 65535) return std::nullopt;
  }
  return digits.empty() ? -1 : port;
}

struct Authority {
  std::string text;  // canonical
  std::string host;
  int port = -1;
  bool default_port = true;
  bool has_user_info = false;
};

std::optional<Authority> ParseAuthority(std::string_view authority, std::string_view scheme) {
  Authority result;
  std::string_view host_port = authority;
  if (const std::size_t at = authority.find('@'); at != kNpos) {
    const std::string_view user_info = authority.substr(0, at);
    if (HasCharacterOutsideSyntax(user_info)) return std::nullopt;
    result.has_user_info = true;
    result.text.append(user_info).append("@");
    host_port = authority.substr(at + 1);
  }

  std::string_view host = host_port;
  std::string_view port;
  if (host_port.starts_with('[')) {
    const std::size_t close = host_port.find(']');
    if (close == kNpos) return std::nullopt;
    host = host_port.substr(0, close + 1);
    const std::string_view rest = host_port.substr(close + 1);
    if (!rest.empty() && rest[0] != ':') return std::nullopt;
    port = rest.empty() ? rest : rest.substr(1);
  } else if (const std::size_t colon = host_port.find(':'); colon != kNpos) {
    host = host_port.substr(0, colon);
    port = host_port.substr(colon + 1);
  }

  std::optional<std::string> canonical_host = CanonicalHost(host);
  const std::optional<int> explicit_port = ParsePort(port);
  if (!canonical_host || !explicit_port) return std::nullopt;
  const int default_port = DefaultPort(scheme);
  result.host = *std::move(canonical_host);
  result.default_port = *explicit_port < 0 || *explicit_port == default_port;
  result.port = *explicit_port < 0 ? default_port : *explicit_port;
  result.text += result.host;
  if (!result.default_port) result.text += ":" + std::to_string(result.port);
  return result;
}

// A file URL names a path on this machine: no host, or one that is this machine.
bool IsLocalAuthority(std::string_view authority) {
  return authority.empty() || EqualsIgnoreCaseAscii(authority, "localhost") ||
         authority == "127.0.0.1";
}

// "file:///c:/x" holds a Windows drive letter, a path of another system (curl refuses it
// too).
bool StartsWithDriveLetter(std::string_view path) {
  if (path.size() < 3 || !IsAsciiLetter(path[1]) || (path[2] != ':' && path[2] != '|'))
    return false;
  return path.size() == 3 || path[3] == '/' || path[3] == '\\';
}

// The local path of a file URL must have the URL's segments: an escape that decodes to "/",
// or a segment that decodes to "." or "..", would make the path name another file than the
// URL shows, and no file name holds a control character.
bool NamesLocalPath(std::string_view path) {
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string segment = PercentDecode(path.substr(start, end - start));
    if (segment == "." || segment == "..") return false;
    for (const char c : segment) {
      if (c == '/' || static_cast<unsigned char>(c) < 0x20) return false;
    }
    start = end + 1;
  }
  return true;
}

std::string EscapeBlanks(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    if (c == ' ') {
      escaped += "%20";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::string EscapeSegments(std::string_view path) {
  std::string escaped;
  for (std::size_t start = 0;;) {
    const std::size_t slash = path.find('/', start);
    escaped += PercentEncodeDataString(path.substr(start, slash - start));
    if (slash == kNpos) return escaped;
    escaped += '/';
    start = slash + 1;
  }
}

}  // namespace

std::optional<Uri> Uri::TryParse(std::string_view text) {
  if (text.find('\0') != kNpos) return std::nullopt;
  const Parts parts = Split(text);
  if (!parts.scheme || !IsScheme(*parts.scheme) || !parts.authority) return std::nullopt;
  if (HasCharacterOutsideSyntax(parts.path) ||
      (parts.query && HasCharacterOutsideSyntax(*parts.query)) ||
      (parts.fragment && HasCharacterOutsideSyntax(*parts.fragment))) {
    return std::nullopt;
  }

  Uri uri;
  uri.scheme_ = ToLowerAscii(*parts.scheme);
  std::string authority;
  if (uri.IsFile()) {
    // A query means nothing to a local file; dropping it would name another address.
    if (!IsLocalAuthority(*parts.authority) || parts.path.empty() || parts.query ||
        StartsWithDriveLetter(parts.path)) {
      return std::nullopt;
    }
  } else {
    std::optional<Authority> parsed = ParseAuthority(*parts.authority, uri.scheme_);
    if (!parsed) return std::nullopt;
    authority = std::move(parsed->text);
    uri.host_ = std::move(parsed->host);
    uri.port_ = parsed->port;
    uri.default_port_ = parsed->default_port;
    uri.has_user_info_ = parsed->has_user_info;
  }
  uri.path_ = RemoveDotSegments(parts.path);
  if (uri.path_.empty()) uri.path_ = "/";
  if (uri.IsFile() && (StartsWithDriveLetter(uri.path_) || !NamesLocalPath(uri.path_))) {
    return std::nullopt;
  }

  uri.text_ = uri.scheme_ + "://" + authority + uri.path_;
  if (parts.query && !parts.query->empty()) uri.text_.append("?").append(*parts.query);
  if (parts.fragment && !parts.fragment->empty()) uri.text_.append("#").append(*parts.fragment);
  return uri;
}

Uri Uri::Parse(std::string_view text) {
  auto uri = TryParse(text);
  if (!uri) throw ArgumentException("invalid URI '" + MaskUserInfo(text) + "'");
  return *std::move(uri);
}

std::string Uri::ToDisplayString() const {
  if (!has_user_info_) return text_;
  // The first "@" of the authority ends the user information, as parsing found it.
  const std::size_t authority = scheme_.size() + 3;
  return text_.substr(0, authority) + "***" + text_.substr(text_.find('@', authority));
}

Uri Uri::FromLocalPath(const std::filesystem::path& path) {
  if (!path.is_absolute() || path.native().find('\0') != std::string::npos) {
    throw ArgumentException("not an absolute local path '" + path.string() + "'");
  }
  auto uri = TryParse("file://" + EscapeSegments(path.lexically_normal().native()));
  if (!uri) throw ArgumentException("not a usable local path '" + path.string() + "'");
  return *std::move(uri);
}

std::filesystem::path Uri::LocalPath() const {
  if (!IsFile()) throw InvalidOperationException("not a file URL: " + ToDisplayString());
  return PercentDecode(path_);
}

std::optional<Uri> Uri::TryResolve(std::string_view reference) const {
  if (reference.find('\0') != kNpos) return std::nullopt;
  // An absolute reference is the target as it is. So is text whose first segment holds a
  // ":" without being a scheme ("1a:b"): it is no relative reference, and refused.
  const std::size_t first_delimiter = reference.find_first_of(":/?#");
  if (first_delimiter != kNpos && reference[first_delimiter] == ':') return TryParse(reference);

  const Parts ref = Split(reference);

  // The base is canonical: an authority (empty for file URLs) and a path starting with "/".
  const Parts base = Split(text_);
  std::string target = scheme_ + "://";
  std::optional<std::string_view> query = ref.query;
  if (ref.authority) {
    target.append(*ref.authority).append(EscapeBlanks(ref.path));
  } else {
    target.append(*base.authority);
    if (ref.path.empty()) {
      target.append(base.path);
      if (!query) query = base.query;
    } else if (ref.path.starts_with('/')) {
      target.append(EscapeBlanks(ref.path));
    } else {
      target.append(base.path.substr(0, base.path.rfind('/') + 1)).append(EscapeBlanks(ref.path));
    }
  }
  if (query) target.append("?").append(EscapeBlanks(*query));
  if (ref.fragment) target.append("#").append(EscapeBlanks(*ref.fragment));
  // Parsing removes the dot segments and checks the target like any other URI.
  return TryParse(target);
}

Uri Uri::Resolve(std::string_view reference) const {
  auto uri = TryResolve(reference);
  if (!uri) throw ArgumentException("invalid URI reference '" + MaskUserInfo(reference) + "'");
  return *std::move(uri);
}

std::string MaskUserInfo(std::string_view text) {
  const std::size_t at = text.rfind('@');
  if (at == kNpos) return std::string(text);
  // A password that makes the address unusable may hold any character, blanks, "//" and "@"
  // too: the mask runs from the first place the address can start to its last "@".
  std::size_t start = text.find("://");
  std::size_t end = at;
  if (start != kNpos && start < at) {
    // An address that parses tells where its user information ends, and whether it has
    // any: an "@" in its path or query is none.
    std::size_t scheme = start;
    while (scheme > 0 && IsScheme(text.substr(scheme - 1, start - scheme + 1))) --scheme;
    if (const std::optional<Uri> uri = Uri::TryParse(text.substr(scheme))) {
      if (!uri->HasUserInfo()) return std::string(text);
      end = text.find('@', start);
    }
    start += 3;
  } else {
    const std::size_t before = text.substr(0, at).find_last_of(" \t='\"");
    start = before == kNpos ? 0 : before + 1;
  }
  return std::string(text.substr(0, start)) + "***" + std::string(text.substr(end));
}

std::string ReleasePathReference(std::string_view relative_path) {
  return EscapeSegments(relative_path);
}

}  // namespace wn6::update
