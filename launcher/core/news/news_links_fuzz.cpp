// The address gate judges untrusted text: it must never crash, and whatever it lets through
// must be an https address on an allowed host.

#include "launcher/core/news/news_links.h"

#include <QUrl>

#include <cstdint>
#include <cstdlib>

namespace {

using wn6::launcher::NewsLinks;

void Check(const QString& address) {
  for (const bool picture : {false, true}) {
    if (!NewsLinks::IsAllowed(address, NewsLinks::BuiltInHosts(), picture)) continue;
    if (!address.startsWith(QStringLiteral("https://"))) std::abort();
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid()) continue;  // Qt is stricter about some path characters
    if (!url.userInfo().isEmpty() || (url.port() != -1 && url.port() != 443)) std::abort();
    const QString host = url.host(QUrl::EncodeUnicode).toLower();
    QString bare = host;
    while (bare.endsWith(u'.')) bare.chop(1);
    const bool expected =
        picture ? bare == NewsLinks::CdnHost() : NewsLinks::BuiltInHosts().contains(bare);
    if (!expected) std::abort();
  }
  (void)NewsLinks::Clean(address, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
  Check(text);
  // Most inputs fail the first tests; also judge them behind a valid start.
  Check(QStringLiteral("https://community.wn6.example") + text);
  Check(QStringLiteral("https://cdn.wn6.example/") + text);
  return 0;
}
