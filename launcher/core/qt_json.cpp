/*
 * Converts between the JSON layer's standard strings and tick-based times and their Qt
 * counterparts. Absence survives both ways: a missing text is an empty optional when it stands
 * alone and a null QString inside a list, and both are written as null. Times pass through whole
 * milliseconds since the epoch, with the UTC offset carried beside them.
 */
#include "launcher/core/qt_json.h"

#include <chrono>

namespace wn6::launcher {

namespace {
constexpr const char* kNewLine = "\n";  // the platform's line ending
}  // namespace

update::JsonWriter QtJson::IndentedWriter() { return update::JsonWriter(2, kNewLine); }

std::optional<QString> QtJson::Text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return QString::fromStdString(*text);
}

std::vector<QString> QtJson::TextList(const update::JsonArray& array) {
  std::vector<QString> texts;
  texts.reserve(array.Size());
  for (const update::JsonValue& element : array.Elements()) {
    // An element without text still takes its place, so positions in the list match the array. The
    // null QString differs from an empty one, which WriteTextList relies on.
    const auto text = element.AsText();
    texts.push_back(text ? QString::fromStdString(*text) : QString());
  }
  return texts;
}

QDateTime QtJson::DateTime(const update::JsonDateTime& time) {
  // Rounds down instead of towards zero, so times before 1970 are cut in the same direction as
  // later ones: half a millisecond before the epoch becomes -1, not 0.
  const auto msecs = std::chrono::floor<std::chrono::milliseconds>(time.utc.time_since_epoch());
  // Qt takes the offset in seconds: two hours become 7200.
  const auto offset = std::chrono::duration_cast<std::chrono::seconds>(time.offset);
  return QDateTime::fromMSecsSinceEpoch(msecs.count(), Qt::OffsetFromUTC,
                                        static_cast<int>(offset.count()));
}

void QtJson::WriteText(update::JsonWriter& w, std::string_view name,
                       const std::optional<QString>& text) {
  w.Key(name);
  if (text) {
    w.String(text->toStdString());
  } else {
    w.Null();
  }
}

void QtJson::WriteTextList(update::JsonWriter& w, std::string_view name,
                           const std::vector<QString>& texts) {
  w.Key(name).BeginArray();
  for (const auto& text : texts) {
    // isNull, not isEmpty: an empty text must come out as an empty string and not as null.
    if (text.isNull()) {
      w.Null();
    } else {
      w.String(text.toStdString());
    }
  }
  w.EndArray();
}

void QtJson::WriteDateTime(update::JsonWriter& w, std::string_view name,
                           const std::optional<QDateTime>& time) {
  w.Key(name);
  if (!time) {
    w.Null();
    return;
  }
  const auto msecs = std::chrono::milliseconds(time->toMSecsSinceEpoch());
  // The millisecond count is UTC whatever zone the QDateTime is in, so the offset goes in
  // separately. It is cut to whole minutes: 5400 seconds become 90.
  const update::JsonDateTime value{
      update::UtcTime(std::chrono::duration_cast<update::UtcTicks>(msecs)),
      std::chrono::duration_cast<std::chrono::minutes>(
          std::chrono::seconds(time->offsetFromUtc()))};
  w.String(update::FormatIso8601(value));
}

}  // namespace wn6::launcher
