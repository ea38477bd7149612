#pragma once

// Qt values through the strict JSON layer of the update library, shared by the documents the
// launcher core reads and writes itself (the settings file and the server status document).
// Both are indented by two blanks, write nulls out and keep a null text of a list as null.

#include <QDateTime>
#include <QString>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/format/date_time.h"
#include "update/format/json_document.h"
#include "update/format/json_writer.h"

namespace wn6::launcher {

class QtJson {
 public:
  QtJson() = delete;

  // Two blanks per level and the platform's line ending.
  static update::JsonWriter IndentedWriter();

  static std::optional<QString> Text(const std::optional<std::string>& text);
  // A null element is a list entry like any other, kept as a null QString (and written back
  // as null); refusing it would throw away the whole document for one entry.
  static std::vector<QString> TextList(const update::JsonArray& array);
  static QDateTime DateTime(const update::JsonDateTime& time);

  // Each writes the member's name and then its value, none as null.
  static void WriteText(update::JsonWriter& w, std::string_view name,
                        const std::optional<QString>& text);
  static void WriteTextList(update::JsonWriter& w, std::string_view name,
                            const std::vector<QString>& texts);
  static void WriteDateTime(update::JsonWriter& w, std::string_view name,
                            const std::optional<QDateTime>& time);
};

}  // namespace wn6::launcher
