/*
 * Converts the launcher's settings and the server status between their structs and JSON text.
 * Reading parses the document, then hands the root object to helpers that build the structs;
 * writing sends the members through one JsonWriter in a fixed order. Settings begin with their
 * defaults and are overwritten only by members that are present, while the status is assembled by
 * looking up each member by name. Both directions spell out the member names separately, so a
 * rename has to be made on both sides or the value is lost on the way back.
 */
#include "launcher/core/launcher_json.h"

#include <chrono>
#include <cmath>

#include "update/format/json.h"

namespace wn6::launcher {
namespace {

using update::JsonArray;
using update::JsonDateTime;
using update::JsonDocument;
using update::JsonObject;
using update::JsonValue;
using update::JsonWriter;

constexpr const char* kNewLine = "\n";  // the platform's line ending

// ---- reading ----

QString ToQString(const std::string& text) { return QString::fromStdString(text); }

// Keeps a missing text apart from an empty one, so that Text can write it back as null.
std::optional<QString> ToQString(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return ToQString(*text);
}

// The instant and the offset travel separately: msecs fixes the moment, and the offset only
// decides which local time it is shown as. An offset of two hours becomes 7200 seconds.
QDateTime ToQDateTime(const JsonDateTime& time) {
  // floor rounds towards the past on both sides of 1970: half a millisecond before the epoch gives
  // -1, where a duration_cast would give 0.
  const auto msecs = std::chrono::floor<std::chrono::milliseconds>(time.utc.time_since_epoch());
  const auto offset = std::chrono::duration_cast<std::chrono::seconds>(time.offset);
  return QDateTime::fromMSecsSinceEpoch(msecs.count(), Qt::OffsetFromUTC,
                                        static_cast<int>(offset.count()));
}

std::optional<QDateTime> OptionalDateTime(const JsonObject& object, std::string_view name) {
  const auto value = object.Find(name);
  // Absent and null mean the same here, unlike in RequiredDateTime, where only an absent member
  // has a fallback.
  if (!value || value->IsNull()) return std::nullopt;
  return ToQDateTime(value->AsDateTime());
}

QDateTime RequiredDateTime(const JsonObject& object, std::string_view name) {
  const auto value = object.Find(name);
  if (!value) return MinDateTime();
  return ToQDateTime(value->AsDateTime());  // null is a mismatch
}

// A null element is a list entry like any other, kept as a null QString (and written back
// as null); refusing it would throw away the whole document for one entry.
std::vector<QString> TextList(const JsonArray& array) {
  std::vector<QString> texts;
  texts.reserve(array.Size());
  for (const JsonValue& element : array.Elements()) {
    const auto text = element.AsText();
    // QString() is null and not merely empty; the writing TextList relies on that difference to
    // restore the entry.
    texts.push_back(text ? ToQString(*text) : QString());
  }
  return texts;
}

std::optional<std::vector<QString>> OptionalTextList(const JsonObject& object,
                                                     std::string_view name) {
  const auto array = object.Array(name);
  // No list and an empty list stay different: the first gives nullopt, the second a vector without
  // elements.
  if (!array) return std::nullopt;
  return TextList(*array);
}

std::vector<std::int32_t> IntList(const JsonArray& array) {
  std::vector<std::int32_t> values;
  values.reserve(array.Size());
  // Makes no exception for null elements, unlike TextList: each element has to pass AsInt32.
  for (const JsonValue& element : array.Elements()) values.push_back(element.AsInt32());
  return values;
}

// Settings are filled member by member over their defaults: an absent member keeps its
// default, a present one must have its kind (null only where the member may be null).
template <class Apply>
void IfPresent(const JsonObject& object, std::string_view name, Apply&& apply) {
  // A member that is present but null still reaches apply, so a lambda for a member that may be
  // null has to deal with it itself.
  if (const auto value = object.Find(name)) apply(*value);
}

// Starts from a fresh state, so members absent from the object get the defaults of DxvkAutoState
// and keep nothing from an earlier read.
DxvkAutoState ReadDxvkAuto(const JsonObject& o) {
  DxvkAutoState state;
  IfPresent(o, "gpu_key", [&](JsonValue v) { state.gpu_key = ToQString(v.AsText()); });
  IfPresent(o, "pick", [&](JsonValue v) { state.pick = ToQString(v.AsText()); });
  IfPresent(o, "failed", [&](JsonValue v) {
    state.failed = v.IsNull() ? std::vector<QString>() : TextList(v.AsArray());
  });
  IfPresent(o, "failed_utc", [&](JsonValue v) { state.failed_utc = ToQString(v.AsText()); });
  IfPresent(o, "hangs", [&](JsonValue v) {
    // Cleared before the null check, so null leaves an empty map and an object replaces the
    // entries instead of adding to them.
    state.hangs.clear();
    if (v.IsNull()) return;
    for (const auto& member : v.AsObject().Members()) {
      state.hangs[ToQString(std::string(member.name))] = member.value.AsInt32();  // last wins
    }
  });
  IfPresent(o, "fell_back", [&](JsonValue v) { state.fell_back = v.AsBool(); });
  IfPresent(o, "applied", [&](JsonValue v) { state.applied = v.AsBool(); });
  IfPresent(o, "probes", [&](JsonValue v) {
    state.probes = v.IsNull() ? std::vector<QString>() : TextList(v.AsArray());
  });
  return state;
}

LauncherSettings ReadSettingsObject(const JsonObject& o) {
  LauncherSettings s;
  // A null text overwrites the default with no value; leaving the member out keeps the default.
  IfPresent(o, "install_root", [&](JsonValue v) { s.install_root = ToQString(v.AsText()); });
  IfPresent(o, "parallel_downloads", [&](JsonValue v) { s.parallel_downloads = v.AsInt32(); });
  IfPresent(o, "speed_limit_mbps", [&](JsonValue v) { s.speed_limit_mbps = v.AsDouble(); });
  IfPresent(o, "dxvk_compatibility", [&](JsonValue v) { s.dxvk_compatibility = v.AsBool(); });
  IfPresent(o, "dxvk_mode", [&](JsonValue v) { s.dxvk_mode = ToQString(v.AsText()); });
  IfPresent(o, "dxvk_auto", [&](JsonValue v) {
    // Null resets the whole group to its defaults, the same result as an empty object.
    s.dxvk_auto = v.IsNull() ? DxvkAutoState() : ReadDxvkAuto(v.AsObject());
  });
  IfPresent(o, "amd_hint_dismissed", [&](JsonValue v) { s.amd_hint_dismissed = v.AsBool(); });
  IfPresent(o, "device_id", [&](JsonValue v) { s.device_id = ToQString(v.AsText()); });
  IfPresent(o, "news_seen", [&](JsonValue v) {
    s.news_seen = v.IsNull() ? std::vector<std::int32_t>() : IntList(v.AsArray());
  });
  IfPresent(o, "news_popups_seen", [&](JsonValue v) {
    s.news_popups_seen = v.IsNull() ? std::vector<std::int32_t>() : IntList(v.AsArray());
  });
  // "DevicePrefix" and "SpeedLimitBytes" are computed: whatever the file says is ignored.
  return s;
}

Maintenance ReadMaintenance(const JsonObject& o) {
  return {RequiredDateTime(o, "start_utc"), RequiredDateTime(o, "end_utc"),
          ToQString(o.Text("message"))};
}

Notice ReadNotice(const JsonObject& o) {
  // The values are matched by position and all four are texts, so reordering the members of Notice
  // would mix them up without a compile error.
  return {ToQString(o.Text("title")), ToQString(o.Text("date")), ToQString(o.Text("body")),
          ToQString(o.Text("url"))};
}

NewsPostDto ReadNewsPost(const JsonObject& o) {
  NewsPostDto post;
  post.id = o.Int32("id");
  post.category = ToQString(o.Text("category"));
  post.title = ToQString(o.Text("title"));
  post.summary = ToQString(o.Text("summary"));
  post.body = ToQString(o.Text("body"));
  post.image = ToQString(o.Text("image"));
  // The post's three times are optional: absent or null leaves them unset, where a maintenance
  // window falls back to MinDateTime() for an absent one.
  post.date = OptionalDateTime(o, "date");
  post.pinned = o.Bool("pinned");
  post.important = o.Bool("important");
  post.event_start = OptionalDateTime(o, "event_start");
  post.event_end = OptionalDateTime(o, "event_end");
  post.url = ToQString(o.Text("url"));
  return post;
}

// T appears only in the result, so callers have to name it; read turns one JSON object into one T.
template <class T, class Read>
std::optional<std::vector<T>> OptionalRecordList(const JsonObject& o, std::string_view name,
                                                 Read read) {
  const auto array = o.Array(name);
  if (!array) return std::nullopt;
  std::vector<T> records;
  // Room for every element, though null ones are skipped: an array of one null and one object
  // gives a single record, and an array of nulls gives an empty list, not nullopt.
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
  // Without a maintenance object the member stays unset, and WriteServerStatus writes it as null.
  if (const auto m = o.Object("maintenance")) status.maintenance = ReadMaintenance(*m);
  status.notices = OptionalRecordList<Notice>(o, "notices", ReadNotice);
  status.news = OptionalRecordList<NewsPostDto>(o, "news", ReadNewsPost);
  status.news_link_hosts = OptionalTextList(o, "news_link_hosts");
  // The object's presence alone sets status.launcher; either text inside it may still be missing.
  if (const auto l = o.Object("launcher")) {
    status.launcher =
        LauncherDownloadDto{ToQString(l->Text("version")), ToQString(l->Text("setup_url"))};
  }
  if (const auto l = o.Object("links")) {
    status.links = StatusLinks{ToQString(l->Text("website")), ToQString(l->Text("support")),
                               ToQString(l->Text("support_note"))};
  }
  return status;
}

// ---- writing ----

void Text(JsonWriter& w, std::string_view name, const std::optional<QString>& text) {
  // The key goes out before the value is checked, so an unset text appears as null instead of
  // disappearing from the document.
  w.Key(name);
  if (text) {
    w.String(text->toStdString());
  } else {
    w.Null();
  }
}

void DateTime(JsonWriter& w, std::string_view name, const std::optional<QDateTime>& time) {
  w.Key(name);
  if (!time) {
    w.Null();
    return;
  }
  // The reverse of ToQDateTime: the milliseconds count from the epoch in UTC whatever the time's
  // zone, and the offset is added beside them in whole minutes, 7200 seconds becoming 120.
  const auto msecs = std::chrono::milliseconds(time->toMSecsSinceEpoch());
  const JsonDateTime value{update::UtcTime(std::chrono::duration_cast<update::UtcTicks>(msecs)),
                           std::chrono::duration_cast<std::chrono::minutes>(
                               std::chrono::seconds(time->offsetFromUtc()))};
  w.String(update::FormatIso8601(value));
}

void TextList(JsonWriter& w, std::string_view name, const std::vector<QString>& texts) {
  w.Key(name).BeginArray();
  for (const auto& text : texts) {
    // Tests for null, not for empty: an empty text has to stay a string when it is written back.
    if (text.isNull()) {
      w.Null();
    } else {
      w.String(text.toStdString());
    }
  }
  w.EndArray();
}

void IntList(JsonWriter& w, std::string_view name, const std::vector<std::int32_t>& values) {
  w.Key(name).BeginArray();
  for (const auto value : values) w.Int(value);
  w.EndArray();
}

// Writes only the value, so the caller must have written the key just before, as WriteSettings
// does.
void WriteDxvkAuto(JsonWriter& w, const DxvkAutoState& s) {
  w.BeginObject();
  Text(w, "gpu_key", s.gpu_key);
  Text(w, "pick", s.pick);
  TextList(w, "failed", s.failed);
  Text(w, "failed_utc", s.failed_utc);
  w.Key("hangs").BeginObject();
  for (const auto& [mode, count] : s.hangs) w.Key(mode.toStdString()).Int(count);
  w.EndObject();
  w.Key("fell_back").Bool(s.fell_back);
  w.Key("applied").Bool(s.applied);
  TextList(w, "probes", s.probes);
  w.EndObject();
}

// Here T follows from records. write has to emit exactly one complete value per record, since this
// function adds only the array around them.
template <class T, class Write>
void OptionalRecordList(JsonWriter& w, std::string_view name,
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

}  // namespace

std::optional<LauncherSettings> LauncherJson::ReadSettings(std::string_view utf8) {
  const JsonDocument doc = JsonDocument::Parse(utf8);
  // A document that is just null gives nullopt, while an empty object gives settings with all
  // their defaults.
  if (doc.Root().IsNull()) return std::nullopt;
  return ReadSettingsObject(doc.Root().AsObject());
}

std::string LauncherJson::WriteSettings(const LauncherSettings& s) {
  JsonWriter w(2, kNewLine);
  w.BeginObject();
  Text(w, "install_root", s.install_root);
  w.Key("parallel_downloads").Int(s.parallel_downloads);
  // JSON has no NaN or infinity, and a null here would make the file unreadable.
  w.Key("speed_limit_mbps").Double(std::isfinite(s.speed_limit_mbps) ? s.speed_limit_mbps : 0);
  w.Key("dxvk_compatibility").Bool(s.dxvk_compatibility);
  Text(w, "dxvk_mode", s.dxvk_mode);
  w.Key("dxvk_auto");
  WriteDxvkAuto(w, s.dxvk_auto);
  w.Key("amd_hint_dismissed").Bool(s.amd_hint_dismissed);
  Text(w, "device_id", s.device_id);
  IntList(w, "news_seen", s.news_seen);
  IntList(w, "news_popups_seen", s.news_popups_seen);
  // This member and the next come from methods of the settings and are worked out again at each
  // write; changing them in the file has no effect.
  w.Key("DevicePrefix").String(s.DevicePrefix().toStdString());
  w.Key("SpeedLimitBytes").Int(s.SpeedLimitBytes());
  w.EndObject();
  return w.Take();
}

std::optional<ServerStatus> LauncherJson::ReadServerStatus(std::string_view utf8) {
  const JsonDocument doc = JsonDocument::Parse(utf8);
  // Tells a null document apart from a status that says the server is not online.
  if (doc.Root().IsNull()) return std::nullopt;
  return ReadStatusObject(doc.Root().AsObject());
}

std::string LauncherJson::WriteServerStatus(const ServerStatus& status) {
  JsonWriter w(2, kNewLine);
  w.BeginObject();
  w.Key("online").Bool(status.online);
  w.Key("players_online").Int(status.players_online);
  // After this key exactly one value must follow, so both branches write one: the object or null.
  // The launcher and links members below follow the same pattern.
  w.Key("maintenance");
  if (const auto& m = status.maintenance) {
    w.BeginObject();
    DateTime(w, "start_utc", m->start_utc);
    DateTime(w, "end_utc", m->end_utc);
    Text(w, "message", m->message);
    w.EndObject();
  } else {
    w.Null();
  }
  // The lambda captures nothing: its w is the same writer, handed through by OptionalRecordList.
  OptionalRecordList(w, "notices", status.notices, [](JsonWriter& w, const Notice& n) {
    w.BeginObject();
    Text(w, "title", n.title);
    Text(w, "date", n.date);
    Text(w, "body", n.body);
    Text(w, "url", n.url);
    w.EndObject();
  });
  OptionalRecordList(w, "news", status.news, [](JsonWriter& w, const NewsPostDto& p) {
    w.BeginObject();
    w.Key("id").Int(p.id);
    Text(w, "category", p.category);
    Text(w, "title", p.title);
    Text(w, "summary", p.summary);
    Text(w, "body", p.body);
    Text(w, "image", p.image);
    // A post's date is a point in time and is formatted as ISO 8601; a notice's date is plain text
    // and passes through as it is.
    DateTime(w, "date", p.date);
    w.Key("pinned").Bool(p.pinned);
    w.Key("important").Bool(p.important);
    DateTime(w, "event_start", p.event_start);
    DateTime(w, "event_end", p.event_end);
    Text(w, "url", p.url);
    w.EndObject();
  });
  // TextList takes a plain vector, so the unset case is handled here; OptionalTextList reads
  // either form back as it was.
  if (status.news_link_hosts) {
    TextList(w, "news_link_hosts", *status.news_link_hosts);
  } else {
    w.Key("news_link_hosts").Null();
  }
  w.Key("launcher");
  if (const auto& l = status.launcher) {
    w.BeginObject();
    Text(w, "version", l->version);
    Text(w, "setup_url", l->setup_url);
    w.EndObject();
  } else {
    w.Null();
  }
  w.Key("links");
  // Links that are set but hold no texts become an object with three nulls, which reads back as
  // set; only unset links become null.
  if (const auto& l = status.links) {
    w.BeginObject();
    Text(w, "website", l->website);
    Text(w, "support", l->support);
    Text(w, "support_note", l->support_note);
    w.EndObject();
  } else {
    w.Null();
  }
  w.EndObject();
  return w.Take();
}

}  // namespace wn6::launcher
