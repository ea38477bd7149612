#pragma once

// An absolute URI as a small immutable value with one canonical text, so that two spellings
// of the same address compare equal and print the same:
//   - scheme and ASCII host letters lower-cased, percent-escapes in the host decoded;
//   - a numeric IPv4 host in dotted decimal ("0x7f.1" is "127.0.0.1"), an IPv6 literal as
//     inet_ntop writes it ("[0:0::1]" is "[::1]");
//   - the scheme's default port dropped ("https://h:443/" is "https://h/");
//   - "." and ".." path segments resolved, an empty path written "/";
//   - an empty query or fragment marker dropped.
// Text outside URI syntax (blanks, control characters) is refused rather than escaped;
// non-ASCII characters are kept as UTF-8. Every URI names a host, except file URLs, which
// name a local path ("file:///srv/x", or with the host "localhost").

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace wn6::update {

class Uri {
 public:
  // nullopt for text that is not an absolute URI.
  static std::optional<Uri> TryParse(std::string_view text);
  // Throws ArgumentException "invalid URI '<text>'" for text that is not an absolute URI.
  static Uri Parse(std::string_view text);
  // The file URL of an absolute local path, with every character that needs it escaped.
  // Throws ArgumentException for a relative path.
  static Uri FromLocalPath(const std::filesystem::path& path);

  // The canonical absolute text: what a request is sent to.
  const std::string& ToString() const noexcept { return text_; }
  // The canonical text for people (log lines, console lines, messages, the window), with
  // any user information written "***": a private mirror's password is never printed, and
  // the rest still tells which server it was ("https://***@mirror.example:8443/wn6/").
  std::string ToDisplayString() const;
  // Lower-case scheme without ":" ("https", "file").
  const std::string& Scheme() const noexcept { return scheme_; }
  // The host as the canonical text writes it, without user information or port; IPv6
  // addresses keep their brackets. Empty for file URLs.
  const std::string& Host() const noexcept { return host_; }
  // The port a connection would use: the explicit one, else the scheme's default, else -1
  // (always -1 for file URLs).
  int Port() const noexcept { return port_; }
  bool IsDefaultPort() const noexcept { return default_port_; }
  bool HasUserInfo() const noexcept { return has_user_info_; }
  // The escaped path, always starting with "/".
  const std::string& Path() const noexcept { return path_; }
  bool IsFile() const noexcept { return scheme_ == "file"; }
  // The unescaped local path of a file URL; throws InvalidOperationException for others.
  std::filesystem::path LocalPath() const;

  // Resolves a reference (relative or absolute) against this URI as a base, by the rules
  // of RFC 3986: "https://h/base/" + "channels/live/release.json" gives
  // "https://h/base/channels/live/release.json", while a base without the trailing "/"
  // replaces its last segment. A blank in a relative reference's path, query or fragment is
  // taken as data and escaped; an absolute reference must parse on its own. nullopt when
  // the reference does not resolve to a URI that parses.
  std::optional<Uri> TryResolve(std::string_view reference) const;
  // Throws ArgumentException "invalid URI reference '<reference>'" when it does not resolve.
  Uri Resolve(std::string_view reference) const;

  // Two URIs are equal when their canonical texts are.
  bool operator==(const Uri& other) const noexcept { return text_ == other.text_; }

 private:
  Uri() = default;

  std::string text_;
  std::string scheme_;
  std::string host_;
  std::string path_;
  int port_ = -1;
  bool default_port_ = true;
  bool has_user_info_ = false;
};

// Text that holds one address as written, which need not parse (a refused line of a
// configuration file), with its user information written "***". An address that parses is
// masked as ToDisplayString() masks it; for one that does not, everything from the start of
// the address (after its "://", else after the blank, "=" or quote before it) up to its
// last "@" is taken for user information. Text without "@" is returned as it is.
std::string MaskUserInfo(std::string_view text);

// The relative reference of a release path below a mirror: every segment escaped as data,
// so a blank, "#" or "%" in a file name names that file, never a fragment or an escape.
std::string ReleasePathReference(std::string_view relative_path);

}  // namespace wn6::update
