/*
 * Strips a leading byte-order mark, then returns valid UTF-8 as a plain copy and sends only
 * malformed input through QString.
 */
#include "launcher/core/utf8_text.h"

#include <QString>
#include <QUtf8StringView>

namespace wn6::launcher {

std::string Utf8Text(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  const QUtf8StringView view(bytes.data(), static_cast<qsizetype>(bytes.size()));
  if (view.isValidUtf8()) return std::string(bytes);
  return view.toString().toStdString();
}

}  // namespace wn6::launcher
