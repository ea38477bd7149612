#include "launcher/core/news/news_links.h"

#include <QUrl>

#include <algorithm>

#include "update/base/hex.h"
#include "update/base/percent_decode.h"
#include "update/engine/default_origins.h"

namespace wn6::launcher {

namespace {

constexpr qsizetype kMinAddressLength = 8;
constexpr qsizetype kMaxAddressLength = 500;
constexpr int kMaxDecodingRounds = 3;
const QString kHttpsPrefix = QStringLiteral("https://");

bool IsAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }

bool IsAsciiHexDigit(QChar c) { return update::IsHexDigit(c.unicode()); }

// A browser reads a host whose last label is a number (decimal, or hex with "0x") as an
// IPv4 address in one of its many spellings ("127.1", "0x7f.0.0.1", "2130706433"), so any
// such host counts as an IP literal, not only the dotted-quad form.
bool LooksLikeIpv4(const QString& host) {
  const QString last = host.section(u'.', -1);
  if (last.isEmpty()) return false;
  if (std::all_of(last.begin(), last.end(), IsAsciiDigit)) return true;
  if (last.size() >= 2 && last[0] == u'0' && (last[1] == u'x' || last[1] == u'X')) {
    return std::all_of(last.begin() + 2, last.end(), IsAsciiHexDigit);
  }
  return false;
}

bool IsHostLabelChar(QChar c) {
  return (c >= u'a' && c <= u'z') || IsAsciiDigit(c) || c == u'-' || c == u'_';
}

// The authority ends at the first "/", "?" or "#"; backslashes and white space were refused
// before, so this is where every browser ends it too.
qsizetype AuthorityEnd(const QString& address) {
  for (qsizetype i = kHttpsPrefix.size(); i < address.size(); ++i) {
    const QChar c = address[i];
    if (c == u'/' || c == u'?' || c == u'#') return i;
  }
  return address.size();
}

bool IsDefaultPort(QStringView port) {
  if (port.isEmpty() || port.size() > 5) return false;
  if (!std::all_of(port.begin(), port.end(), IsAsciiDigit)) return false;
  return port.toInt() == 443;
}

// The host as the gate judges it: IDN in its ASCII form, lower case, trailing dots removed;
// none when it is not an acceptable DNS name.
std::optional<QString> DnsHost(QStringView authority) {
  QStringView host = authority;
  if (host.startsWith(u'[')) return std::nullopt;  // IPv6 literal
  if (const qsizetype colon = host.lastIndexOf(u':'); colon >= 0) {
    if (!IsDefaultPort(host.mid(colon + 1))) return std::nullopt;
    host = host.left(colon);
  }
  if (host.isEmpty() || host.contains(u'%')) return std::nullopt;
  QString ace = QUrl::toAce(host.toString());
  if (ace.isEmpty()) return std::nullopt;
  while (ace.endsWith(u'.')) ace.chop(1);
  ace = ace.toLower();
  if (ace.isEmpty()) return std::nullopt;
  for (const QStringView label : QStringView(ace).split(u'.')) {
    if (label.isEmpty() || !std::all_of(label.begin(), label.end(), IsHostLabelChar)) {
      return std::nullopt;
    }
  }
  if (LooksLikeIpv4(ace)) return std::nullopt;
  return ace;
}

bool IsSingleDotSegment(QStringView s) {
  return s == u"." || s.compare(u"%2e", Qt::CaseInsensitive) == 0;
}

bool IsDoubleDotSegment(QStringView s) {
  return s == u".." || s.compare(u".%2e", Qt::CaseInsensitive) == 0 ||
         s.compare(u"%2e.", Qt::CaseInsensitive) == 0 ||
         s.compare(u"%2e%2e", Qt::CaseInsensitive) == 0;
}

// Resolves "." and ".." segments the way a browser does before it sends the request,
// counting their percent-encoded spellings as dots too.
QString RemoveDotSegments(const QString& path) {
  const QList<QStringView> segments = QStringView(path).split(u'/');
  QList<QStringView> out;
  // segments[0] is what precedes the leading "/" (empty for every absolute path).
  for (qsizetype i = 1; i < segments.size(); ++i) {
    const QStringView segment = segments[i];
    const bool last = i == segments.size() - 1;
    if (IsSingleDotSegment(segment)) {
      if (last) out.append(QStringView());
    } else if (IsDoubleDotSegment(segment)) {
      if (!out.isEmpty()) out.removeLast();
      if (last) out.append(QStringView());
    } else {
      out.append(segment);
    }
  }
  QString result = segments.isEmpty() ? QString() : segments[0].toString();
  for (const QStringView segment : out) {
    result += u'/';
    result += segment;
  }
  return result.isEmpty() ? QStringLiteral("/") : result;
}

// Percent-decoding of a data string: every valid %XX becomes its byte, the bytes read as
// UTF-8; a stray "%" stays.
QString UnescapeDataString(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  return QString::fromStdString(update::PercentDecode(
      std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size()))));
}

// A server behind the CDN may decode the path more than once, and the browser resolves dot
// segments first, so both are undone before the prefixes are tested: "/x/../admin",
// "/%2561dmin" and "/x/%252e%252e/admin" all lead to "/admin".
QString NormalizedPath(const QString& raw_path) {
  QString path = RemoveDotSegments(raw_path.isEmpty() ? QStringLiteral("/") : raw_path);
  for (int round = 0; round < kMaxDecodingRounds && path.contains(u'%'); ++round) {
    path = RemoveDotSegments(UnescapeDataString(path));
  }
  path = path.toLower();
  while (path.contains(QStringLiteral("//")))
    path.replace(QStringLiteral("//"), QStringLiteral("/"));
  return path;
}

}  // namespace

// The invite address is the built-in website; the chat service's own pages live on the
// other host.
const QString& NewsLinks::ChatInviteHost() {
  static const QString host = QStringLiteral("chat.wn6.example");
  return host;
}

const QString& NewsLinks::ChatHost() {
  static const QString host = QStringLiteral("community.wn6.example");
  return host;
}

// The game's web host and the CDN are the hosts of the compiled mirrors: the "launcher/"
// folder on the web host and the root of the CDN.
const QString& NewsLinks::GameHost() {
  static const QString host =
      QString::fromStdString(update::DefaultBaseUrls().at(1).Host()).toLower();
  return host;
}

const QString& NewsLinks::CdnHost() {
  static const QString host =
      QString::fromStdString(update::DefaultBaseUrls().at(0).Host()).toLower();
  return host;
}

const QSet<QString>& NewsLinks::BuiltInHosts() {
  static const QSet<QString> hosts{ChatInviteHost(), ChatHost()};
  return hosts;
}

const QStringList& NewsLinks::BlockedPrefixes() {
  static const QStringList prefixes{QStringLiteral("/admin"), QStringLiteral("/internal"),
                                    QStringLiteral("/launcher/session"), QStringLiteral("/sdk")};
  return prefixes;
}

bool NewsLinks::IsBidiControl(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
}

bool NewsLinks::IsControl(QChar c) {
  const char16_t u = c.unicode();
  return u <= 0x1F || (u >= 0x7F && u <= 0x9F);
}

bool NewsLinks::IsForbiddenUrlChar(QChar c) {
  return c.isSpace() || IsControl(c) || IsBidiControl(c) || c == u'\\';
}

bool NewsLinks::KeepChar(QChar c, bool keep_line_breaks) {
  if (IsBidiControl(c)) return false;
  if (!IsControl(c)) return true;
  return keep_line_breaks && (c == u'\t' || c == u'\n');
}

QString NewsLinks::Clean(const QString& text, bool keep_line_breaks) {
  QString out;
  out.reserve(text.size());
  for (const QChar c : text) {
    if (KeepChar(c, keep_line_breaks)) out += c;
  }
  return out;
}

bool NewsLinks::MatchesPrefix(const QString& path, const QString& prefix) {
  if (!path.startsWith(prefix)) return false;
  if (path.size() == prefix.size()) return true;
  const QChar next = path[prefix.size()];
  return next == u'/' || next == u'.' || next == u';';
}

bool NewsLinks::IsAllowed(const QString& address, const QSet<QString>& hosts, bool picture) {
  if (address.size() < kMinAddressLength || address.size() > kMaxAddressLength) return false;
  if (!address.startsWith(kHttpsPrefix)) return false;
  if (std::any_of(address.begin(), address.end(), IsForbiddenUrlChar)) return false;

  // No user information, in any spelling: an at sign before the first slash could make a
  // browser read what follows it as the host.
  if (const qsizetype at = address.indexOf(u'@', kHttpsPrefix.size()); at >= 0) {
    const qsizetype slash = address.indexOf(u'/', kHttpsPrefix.size());
    if (slash < 0 || at < slash) return false;
  }

  const qsizetype authority_end = AuthorityEnd(address);
  const std::optional<QString> host =
      DnsHost(QStringView(address).mid(kHttpsPrefix.size(), authority_end - kHttpsPrefix.size()));
  if (!host || *host == GameHost()) return false;
  if (picture ? *host != CdnHost() : !hosts.contains(*host)) return false;

  qsizetype path_end = authority_end;
  while (path_end < address.size() && address[path_end] != u'?' && address[path_end] != u'#') {
    ++path_end;
  }
  const QString path = NormalizedPath(address.mid(authority_end, path_end - authority_end));
  for (const QString& prefix : BlockedPrefixes()) {
    if (MatchesPrefix(path, prefix)) return false;
  }
  return true;
}

}  // namespace wn6::launcher
