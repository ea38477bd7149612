/*
 * Turns the server status values into record text, each ToString feeding its members in a fixed
 * order to a RecordText builder. The helpers at the top bridge Qt types and optionals to the
 * standard strings the builder takes. ServerStatus sits at the top and calls down into the
 * ToString of its nested records and lists.
 */
#include "launcher/core/status/server_status.h"

#include "update/base/record_text.h"

namespace wn6::launcher {
namespace {

using update::RecordText;

// Keeps null apart from empty text: a null stays nullopt, while an empty QString becomes an empty
// string.
std::optional<std::string> Utf8(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  return text->toStdString();
}

// Writes ISO 8601 with milliseconds; a UTC time ends in Z, so MinDateTime gives
// "0001-01-01T00:00:00.000Z".
std::string TimeText(const QDateTime& time) {
  return time.toString(Qt::ISODateWithMs).toStdString();
}

// An absent time becomes empty text, as the Raw fields fed by it have no null form of their own
// here.
std::string TimeText(const std::optional<QDateTime>& time) {
  return time ? TimeText(*time) : std::string();
}

template <class T>
std::string NullableRecord(const std::optional<T>& record) {
  return record ? record->ToString() : std::string();
}

// Serves lists of records. A null list gives empty text, while a present but empty list still goes
// through ListText.
template <class T>
std::string NullableList(const std::optional<std::vector<T>>& items) {
  return items ? update::ListText(*items) : std::string();
}

// QString lists need converting to std::string first. This plain overload fits as well as the
// template above, and C++ then prefers the non-template.
std::string NullableList(const std::optional<std::vector<QString>>& items) {
  if (!items) return "";
  std::vector<std::string> texts;
  for (const auto& item : *items) texts.push_back(item.toStdString());
  return update::ListText(texts);
}

}  // namespace

// Qt::UTC is passed explicitly because a QDateTime built without it would be in local time and
// name a different instant.
QDateTime MinDateTime() { return QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC); }

// Both times are plain values, so one left out of the document prints as the minimum date-time,
// not as empty text.
std::string Maintenance::ToString() const {
  return RecordText("Maintenance")
      .Raw("StartUtc", TimeText(start_utc))
      .Raw("EndUtc", TimeText(end_utc))
      .NullableText("Message", Utf8(message))
      .Take();
}

std::string Notice::ToString() const {
  return RecordText("Notice")
      .NullableText("Title", Utf8(title))
      .NullableText("Date", Utf8(date))
      .NullableText("Body", Utf8(body))
      .NullableText("Url", Utf8(url))
      .Take();
}

std::string NewsPostDto::ToString() const {
  return RecordText("NewsPostDto")
      .Int("Id", id)
      .NullableText("Category", Utf8(category))
      .NullableText("Title", Utf8(title))
      .NullableText("Summary", Utf8(summary))
      .NullableText("Body", Utf8(body))
      .NullableText("Image", Utf8(image))
      .Raw("Date", TimeText(date))
      .Flag("Pinned", pinned)
      .Flag("Important", important)
      .Raw("EventStart", TimeText(event_start))
      .Raw("EventEnd", TimeText(event_end))
      .NullableText("Url", Utf8(url))
      .Take();
}

std::string LauncherDownloadDto::ToString() const {
  return RecordText("LauncherDownloadDto")
      .NullableText("Version", Utf8(version))
      .NullableText("SetupUrl", Utf8(setup_url))
      .Take();
}

std::string StatusLinks::ToString() const {
  return RecordText("StatusLinks")
      .NullableText("Website", Utf8(website))
      .NullableText("Support", Utf8(support))
      .NullableText("SupportNote", Utf8(support_note))
      .Take();
}

// Nested records and lists arrive as finished text through Raw, so a null one shows as an empty
// value.
std::string ServerStatus::ToString() const {
  return RecordText("ServerStatus")
      .Flag("Online", online)
      .Int("PlayersOnline", players_online)
      .Raw("Maintenance", NullableRecord(maintenance))
      .Raw("Notices", NullableList(notices))
      .Raw("News", NullableList(news))
      .Raw("NewsLinkHosts", NullableList(news_link_hosts))
      .Raw("Launcher", NullableRecord(launcher))
      .Raw("Links", NullableRecord(links))
      .Take();
}

}  // namespace wn6::launcher
