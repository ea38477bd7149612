/*
 * Turns the text of the status document into a ServerStatus and back. Read parses the text and
 * hands the root object to ReadStatusObject, which fetches members by name and leaves nested
 * objects and lists to the small readers; a mismatch in one of them leaves by exception, so no
 * half-filled status gets out. Write passes one JsonWriter through the matching writers, which
 * append to it in turn. Absent optionals are written as null, so that absent and empty stay
 * different on the way back. A member added on one side must be added on the other, or the round
 * trip loses it.
 */
#include "launcher/core/status/server_status_json.h"

#include "launcher/core/qt_json.h"
#include "update/format/json_document.h"
#include "update/format/json_writer.h"

namespace wn6::launcher {
namespace {

using update::JsonDocument;
using update::JsonObject;
using update::JsonValue;
using update::JsonWriter;

// A missing member and an explicit null both give none; a value that is present but is no
// date-time still throws and refuses the document.
std::optional<QDateTime> OptionalDateTime(const JsonObject& object, std::string_view name) {
  const auto value = object.Find(name);
  if (!value || value->IsNull()) return std::nullopt;
  return QtJson::DateTime(value->AsDateTime());
}

// Tolerates a missing member in spite of its name: the result is then MinDateTime(), so
// "maintenance": {} reads as a window whose start and end are both 0001-01-01T00:00:00Z.
QDateTime RequiredDateTime(const JsonObject& object, std::string_view name) {
  const auto value = object.Find(name);
  if (!value) return MinDateTime();
  return QtJson::DateTime(value->AsDateTime());  // null is a mismatch
}

// Null entries are kept here as null strings, so [null, "a"] gives two entries; OptionalRecordList
// drops them instead.
std::optional<std::vector<QString>> OptionalTextList(const JsonObject& object,
                                                     std::string_view name) {
  const auto array = object.Array(name);
  if (!array) return std::nullopt;
  return QtJson::TextList(*array);
}

// The values fill the struct by position. Start and end have the same type, so swapping them would
// still compile.
Maintenance ReadMaintenance(const JsonObject& o) {
  return {RequiredDateTime(o, "start_utc"), RequiredDateTime(o, "end_utc"),
          QtJson::Text(o.Text("message"))};
}

// The date of a notice is free text such as "last week" and is not parsed, unlike the date of a
// news post.
Notice ReadNotice(const JsonObject& o) {
  return {QtJson::Text(o.Text("title")), QtJson::Text(o.Text("date")), QtJson::Text(o.Text("body")),
          QtJson::Text(o.Text("url"))};
}

NewsPostDto ReadNewsPost(const JsonObject& o) {
  NewsPostDto post;
  post.id = o.Int32("id");
  post.category = QtJson::Text(o.Text("category"));
  post.title = QtJson::Text(o.Text("title"));
  post.summary = QtJson::Text(o.Text("summary"));
  post.body = QtJson::Text(o.Text("body"));
  post.image = QtJson::Text(o.Text("image"));
  post.date = OptionalDateTime(o, "date");
  post.pinned = o.Bool("pinned");
  post.important = o.Bool("important");
  post.event_start = OptionalDateTime(o, "event_start");
  post.event_end = OptionalDateTime(o, "event_end");
  post.url = QtJson::Text(o.Text("url"));
  return post;
}

// Keeps "no list" apart from "empty list": a missing list gives none, while [null] gives a list
// that is present with no records. With [null, {"id": 4}, null] one record remains. An entry that
// is neither null nor an object throws.
template <class T, class Read>
std::optional<std::vector<T>> OptionalRecordList(const JsonObject& o, std::string_view name,
                                                 Read read) {
  const auto array = o.Array(name);
  if (!array) return std::nullopt;
  std::vector<T> records;
  // An upper bound: skipped nulls leave some of it unused.
  records.reserve(array->Size());
  for (const JsonValue& element : array->Elements()) {
    // A null entry stands for no post or notice: it is left out. Refusing the document for
    // it would show a running server as offline.
    if (element.IsNull()) continue;
    records.push_back(read(element.AsObject()));
  }
  return records;
}

ServerStatus ReadStatusObject(const JsonObject& o) {
  ServerStatus status;
  status.online = o.Bool("online");
  status.players_online = o.Int32("players_online");
  // The optional groups stay unset unless their object is there; an empty object counts as there.
  if (const auto m = o.Object("maintenance")) status.maintenance = ReadMaintenance(*m);
  status.notices = OptionalRecordList<Notice>(o, "notices", ReadNotice);
  status.news = OptionalRecordList<NewsPostDto>(o, "news", ReadNewsPost);
  status.news_link_hosts = OptionalTextList(o, "news_link_hosts");
  if (const auto l = o.Object("launcher")) {
    status.launcher =
        LauncherDownloadDto{QtJson::Text(l->Text("version")), QtJson::Text(l->Text("setup_url"))};
  }
  if (const auto l = o.Object("links")) {
    status.links = StatusLinks{QtJson::Text(l->Text("website")), QtJson::Text(l->Text("support")),
                               QtJson::Text(l->Text("support_note"))};
  }
  return status;
}

// Mirrors OptionalRecordList: none becomes null and an empty list becomes []. The key comes first
// in both cases, because the writer needs a name before each value inside an object.
template <class T, class Write>
void WriteOptionalRecordList(JsonWriter& w, std::string_view name,
                             const std::optional<std::vector<T>>& records, Write write) {
  w.Key(name);
  if (!records) {
    w.Null();
    return;
  }
  w.BeginArray();
  for (const auto& record : *records) write(w, record);
  w.EndArray();
}

void WriteMaintenance(JsonWriter& w, const std::optional<Maintenance>& maintenance) {
  w.Key("maintenance");
  if (!maintenance) {
    w.Null();
    return;
  }
  w.BeginObject();
  QtJson::WriteDateTime(w, "start_utc", maintenance->start_utc);
  QtJson::WriteDateTime(w, "end_utc", maintenance->end_utc);
  QtJson::WriteText(w, "message", maintenance->message);
  w.EndObject();
}

// Writes no key, since a notice is an element of an array; WriteNewsPost does the same.
void WriteNotice(JsonWriter& w, const Notice& n) {
  w.BeginObject();
  QtJson::WriteText(w, "title", n.title);
  QtJson::WriteText(w, "date", n.date);
  QtJson::WriteText(w, "body", n.body);
  QtJson::WriteText(w, "url", n.url);
  w.EndObject();
}

void WriteNewsPost(JsonWriter& w, const NewsPostDto& p) {
  w.BeginObject();
  w.Key("id").Int(p.id);
  QtJson::WriteText(w, "category", p.category);
  QtJson::WriteText(w, "title", p.title);
  QtJson::WriteText(w, "summary", p.summary);
  QtJson::WriteText(w, "body", p.body);
  QtJson::WriteText(w, "image", p.image);
  QtJson::WriteDateTime(w, "date", p.date);
  w.Key("pinned").Bool(p.pinned);
  w.Key("important").Bool(p.important);
  QtJson::WriteDateTime(w, "event_start", p.event_start);
  QtJson::WriteDateTime(w, "event_end", p.event_end);
  QtJson::WriteText(w, "url", p.url);
  w.EndObject();
}

void WriteLauncher(JsonWriter& w, const std::optional<LauncherDownloadDto>& launcher) {
  w.Key("launcher");
  if (!launcher) {
    w.Null();
    return;
  }
  w.BeginObject();
  QtJson::WriteText(w, "version", launcher->version);
  QtJson::WriteText(w, "setup_url", launcher->setup_url);
  w.EndObject();
}

void WriteLinks(JsonWriter& w, const std::optional<StatusLinks>& links) {
  w.Key("links");
  if (!links) {
    w.Null();
    return;
  }
  w.BeginObject();
  QtJson::WriteText(w, "website", links->website);
  QtJson::WriteText(w, "support", links->support);
  QtJson::WriteText(w, "support_note", links->support_note);
  w.EndObject();
}

}  // namespace

// None means only that the document was a JSON null; bad input throws, so callers can tell the two
// apart.
std::optional<ServerStatus> ServerStatusJson::Read(std::string_view utf8) {
  const JsonDocument doc = JsonDocument::Parse(utf8);
  if (doc.Root().IsNull()) return std::nullopt;
  return ReadStatusObject(doc.Root().AsObject());
}

std::string ServerStatusJson::Write(const ServerStatus& status) {
  JsonWriter w = QtJson::IndentedWriter();
  w.BeginObject();
  w.Key("online").Bool(status.online);
  w.Key("players_online").Int(status.players_online);
  WriteMaintenance(w, status.maintenance);
  WriteOptionalRecordList(w, "notices", status.notices, WriteNotice);
  WriteOptionalRecordList(w, "news", status.news, WriteNewsPost);
  if (status.news_link_hosts) {
    QtJson::WriteTextList(w, "news_link_hosts", *status.news_link_hosts);
  } else {
    w.Key("news_link_hosts").Null();
  }
  WriteLauncher(w, status.launcher);
  WriteLinks(w, status.links);
  w.EndObject();
  // The text is taken only after the root object has been closed.
  return w.Take();
}

}  // namespace wn6::launcher
