#include "launcher/core/config/settings_json.h"

#include <cmath>

#include "launcher/core/qt_json.h"
#include "update/format/json_document.h"
#include "update/format/json_writer.h"

namespace wn6::launcher {
namespace {

using update::JsonArray;
using update::JsonDocument;
using update::JsonObject;
using update::JsonValue;
using update::JsonWriter;

std::vector<std::int32_t> IntList(const JsonArray& array) {
  std::vector<std::int32_t> values;
  values.reserve(array.Size());
  for (const JsonValue& element : array.Elements()) values.push_back(element.AsInt32());
  return values;
}

// Settings are filled member by member over their defaults: an absent member keeps its
// default, a present one must have its kind (null only where the member may be null).
template <class Apply>
void IfPresent(const JsonObject& object, std::string_view name, Apply&& apply) {
  if (const auto value = object.Find(name)) apply(*value);
}

DxvkAutoState ReadDxvkAuto(const JsonObject& o) {
  DxvkAutoState state;
  IfPresent(o, "gpu_key", [&](JsonValue v) { state.gpu_key = QtJson::Text(v.AsText()); });
  IfPresent(o, "pick", [&](JsonValue v) { state.pick = QtJson::Text(v.AsText()); });
  IfPresent(o, "failed", [&](JsonValue v) {
    state.failed = v.IsNull() ? std::vector<QString>() : QtJson::TextList(v.AsArray());
  });
  IfPresent(o, "failed_utc", [&](JsonValue v) { state.failed_utc = QtJson::Text(v.AsText()); });
  IfPresent(o, "hangs", [&](JsonValue v) {
    state.hangs.clear();
    if (v.IsNull()) return;
    for (const auto& member : v.AsObject().Members()) {
      state.hangs[QString::fromStdString(std::string(member.name))] =
          member.value.AsInt32();  // last wins
    }
  });
  IfPresent(o, "fell_back", [&](JsonValue v) { state.fell_back = v.AsBool(); });
  IfPresent(o, "applied", [&](JsonValue v) { state.applied = v.AsBool(); });
  IfPresent(o, "probes", [&](JsonValue v) {
    state.probes = v.IsNull() ? std::vector<QString>() : QtJson::TextList(v.AsArray());
  });
  return state;
}

LauncherSettings ReadSettingsObject(const JsonObject& o) {
  LauncherSettings s;
  IfPresent(o, "install_root", [&](JsonValue v) { s.install_root = QtJson::Text(v.AsText()); });
  IfPresent(o, "parallel_downloads", [&](JsonValue v) { s.parallel_downloads = v.AsInt32(); });
  IfPresent(o, "speed_limit_mbps", [&](JsonValue v) { s.speed_limit_mbps = v.AsDouble(); });
  IfPresent(o, "dxvk_compatibility", [&](JsonValue v) { s.dxvk_compatibility = v.AsBool(); });
  IfPresent(o, "dxvk_mode", [&](JsonValue v) { s.dxvk_mode = QtJson::Text(v.AsText()); });
  IfPresent(o, "dxvk_auto", [&](JsonValue v) {
    s.dxvk_auto = v.IsNull() ? DxvkAutoState() : ReadDxvkAuto(v.AsObject());
  });
  IfPresent(o, "amd_hint_dismissed", [&](JsonValue v) { s.amd_hint_dismissed = v.AsBool(); });
  IfPresent(o, "device_id", [&](JsonValue v) { s.device_id = QtJson::Text(v.AsText()); });
  IfPresent(o, "news_seen", [&](JsonValue v) {
    s.news_seen = v.IsNull() ? std::vector<std::int32_t>() : IntList(v.AsArray());
  });
  IfPresent(o, "news_popups_seen", [&](JsonValue v) {
    s.news_popups_seen = v.IsNull() ? std::vector<std::int32_t>() : IntList(v.AsArray());
  });
  // "DevicePrefix" and "SpeedLimitBytes" are computed: whatever the file says is ignored.
  return s;
}

void WriteIntList(JsonWriter& w, std::string_view name, const std::vector<std::int32_t>& values) {
  w.Key(name).BeginArray();
  for (const auto value : values) w.Int(value);
  w.EndArray();
}

void WriteDxvkAuto(JsonWriter& w, const DxvkAutoState& s) {
  w.BeginObject();
  QtJson::WriteText(w, "gpu_key", s.gpu_key);
  QtJson::WriteText(w, "pick", s.pick);
  QtJson::WriteTextList(w, "failed", s.failed);
  QtJson::WriteText(w, "failed_utc", s.failed_utc);
  w.Key("hangs").BeginObject();
  for (const auto& [mode, count] : s.hangs) w.Key(mode.toStdString()).Int(count);
  w.EndObject();
  w.Key("fell_back").Bool(s.fell_back);
  w.Key("applied").Bool(s.applied);
  QtJson::WriteTextList(w, "probes", s.probes);
  w.EndObject();
}

}  // namespace

std::optional<LauncherSettings> SettingsJson::Read(std::string_view utf8) {
  const JsonDocument doc = JsonDocument::Parse(utf8);
  if (doc.Root().IsNull()) return std::nullopt;
  return ReadSettingsObject(doc.Root().AsObject());
}

std::string SettingsJson::Write(const LauncherSettings& s) {
  JsonWriter w = QtJson::IndentedWriter();
  w.BeginObject();
  QtJson::WriteText(w, "install_root", s.install_root);
  w.Key("parallel_downloads").Int(s.parallel_downloads);
  // JSON has no NaN or infinity, and a null here would make the file unreadable.
  w.Key("speed_limit_mbps").Double(std::isfinite(s.speed_limit_mbps) ? s.speed_limit_mbps : 0);
  w.Key("dxvk_compatibility").Bool(s.dxvk_compatibility);
  QtJson::WriteText(w, "dxvk_mode", s.dxvk_mode);
  w.Key("dxvk_auto");
  WriteDxvkAuto(w, s.dxvk_auto);
  w.Key("amd_hint_dismissed").Bool(s.amd_hint_dismissed);
  QtJson::WriteText(w, "device_id", s.device_id);
  WriteIntList(w, "news_seen", s.news_seen);
  WriteIntList(w, "news_popups_seen", s.news_popups_seen);
  w.Key("DevicePrefix").String(s.DevicePrefix().toStdString());
  w.Key("SpeedLimitBytes").Int(s.SpeedLimitBytes());
  w.EndObject();
  return w.Take();
}

}  // namespace wn6::launcher
