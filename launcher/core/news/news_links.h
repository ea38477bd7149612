#pragma once

// Text cleaning and the one address gate for everything the launcher opens or fetches from
// server-supplied text (news links, status links, community links, the website, news
// pictures), plus the pixel-size sniffer that keeps oversized pictures out of the reader.
// All input here comes from the network and is treated as hostile.

#include <QByteArrayView>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace wn6::launcher {

struct ImageSize {
  std::int64_t width = 0;
  std::int64_t height = 0;
  bool operator==(const ImageSize&) const = default;
};

class NewsLinks final {
 public:
  NewsLinks() = delete;

  // The deployment's fixed hosts. Links may only point at the two community chat hosts;
  // pictures only come from the download CDN (the host of the default mirror); the game's
  // own web host is never opened from server text.
  static const QString& ChatInviteHost();
  static const QString& ChatHost();
  static const QString& GameHost();
  static const QString& CdnHost();
  // The built-in set of hosts allowed for links: the two chat hosts.
  static const QSet<QString>& BuiltInHosts();
  // "/admin", "/internal", "/launcher/session", "/sdk", in that order.
  static const QStringList& BlockedPrefixes();

  // U+202A..U+202E and U+2066..U+2069.
  static bool IsBidiControl(QChar c);
  // U+0000..U+001F and U+007F..U+009F.
  static bool IsControl(QChar c);
  // White space, a control character, a direction override or a backslash.
  static bool IsForbiddenUrlChar(QChar c);
  static bool KeepChar(QChar c, bool keep_line_breaks);

  // Drops direction overrides and control characters; tab and LF survive only when
  // keep_line_breaks is set.
  static QString Clean(const QString& text, bool keep_line_breaks);

  // The address gate. Link mode (picture = false): an https address on one of `hosts`;
  // picture mode: an https address on the CDN host. Either way the path must not lead
  // to a blocked prefix, however it is encoded. Anything unparsable is refused.
  static bool IsAllowed(const QString& address, const QSet<QString>& hosts, bool picture);

  // The path equals the prefix or continues it with "/", "." or ";".
  static bool MatchesPrefix(const QString& path, const QString& prefix);

  // Pixel size from the first bytes of a PNG, GIF, WebP or JPEG file; none when the format
  // is not recognised. Never reads outside `bytes`.
  static std::optional<ImageSize> TryGetImageSize(QByteArrayView bytes);
  // A recognised picture of 1 to 2048 pixels in each direction.
  static bool IsAcceptableImage(QByteArrayView bytes);
  // Big-endian signed 32-bit value at offset (a PNG side of 2^31 or more reads negative);
  // 0 when the four bytes are not all inside `bytes`.
  static std::int32_t ReadBigEndian32(QByteArrayView bytes, qsizetype offset);

  static constexpr int kMaxImageSide = 2048;
};

}  // namespace wn6::launcher
