#include "launcher/core/addons/dxvk_status.h"

namespace wn6::launcher::addons {

QString DxvkAuto::ModeLetter(const std::optional<QString>& version_or_mode) {
  if (!version_or_mode || version_or_mode->isEmpty()) return QStringLiteral("off");
  const QString text = version_or_mode->toLower();
  for (const char* letter : {"a", "b", "c"}) {
    const QString mode = QString::fromLatin1(letter);
    if (text == mode || text.startsWith(mode + '-')) return mode.toUpper();
  }
  return QStringLiteral("M");
}

}  // namespace wn6::launcher::addons
