/*
 * Turns JSON bytes into checked records for release pointers, manifests, launcher infos and
 * install states, and writes the install state back. The Read functions only fill records; the
 * public Parse functions then check the schema first and the content after it. Problems that
 * reading meets in a manifest's lists or a state's file entries are therefore carried along in the
 * result, so that an unknown schema is reported before them. Writing hands the text to a callback
 * in pieces, and the string version joins those pieces.
 */
#include "update/format/update_json.h"

#include <vector>

#include "update/base/hex.h"
#include "update/format/json_writer.h"
#include "update/format/key_order.h"
#include "update/format/manifest_records.h"
#include "update/format/release_rules.h"
#include "update/format/sem_version.h"

namespace wn6::update {
namespace {

// Records made whole from a document: an absent member reads as the empty value of its
// kind, never as the value the program gives a record it creates itself.

ManifestRef ReadManifestRef(const JsonObject& o) {
  return ManifestRef{
      .path = o.TextOrEmpty("path"),
      .sha256 = o.TextOrEmpty("sha256"),
      .size = o.Int64("size"),
  };
}

ReleasePointer ReadPointer(const JsonObject& o) {
  // A missing manifest stays nullopt instead of becoming an empty reference; ParseReleasePointer
  // refuses it once the schema is known.
  const std::optional<JsonObject> manifest = o.Object("manifest");
  return ReleasePointer{
      .schema = o.TextOrEmpty("schema"),
      .key_id = o.TextOrEmpty("key_id"),
      .channel = o.TextOrEmpty("channel"),
      .release_id = o.TextOrEmpty("release_id"),
      .sequence = o.Int64("sequence"),
      .published_utc = o.TextOrEmpty("published_utc"),
      .manifest = manifest ? std::optional(ReadManifestRef(*manifest)) : std::nullopt,
      .min_launcher_version = o.TextOrEmpty("min_launcher_version"),
      .entry_point = o.TextOrEmpty("entry_point"),
  };
}

PackEntry ReadPack(const JsonObject& o) {
  return PackEntry{.id = o.TextOrEmpty("id"), .size = o.Int64("size")};
}

// pack_ids has to be the same object for all entries of a manifest, so that entries naming one
// pack share one string. An entry without a pack gets the null text, which differs from an empty
// one.
FileEntry ReadFile(const JsonObject& o, SharedTexts& pack_ids) {
  const std::optional<std::string> pack = o.Text("pack");
  return FileEntry{
      .path = o.TextOrEmpty("path"),
      .size = o.Int64("size"),
      .sha256 = o.TextOrEmpty("sha256"),
      .pack = pack ? pack_ids.Get(*pack) : SharedText(),
      .offset = o.Int64("offset"),
      .csize = o.Int64("csize"),
      .critical = o.Bool("critical"),
      .layer = o.TextOrEmpty("layer"),
  };
}

// Reads the lists of one document and notes a defect instead of throwing. It writes through a
// reference, so the string given to it must outlive it; ReadManifest passes the defect member of
// the result it is building.
class ListReader {
 public:
  explicit ListReader(std::string& defect) : defect_(defect) {}

  template <class T, class ReadItem>
  std::vector<T> Read(const JsonObject& o, std::string_view name, ReadItem read_item) {
    std::vector<T> items;
    const std::optional<JsonArray> array = o.Array(name);
    if (!array) {
      Note("manifest has no '" + std::string(name) + "' list");
      return items;
    }
    items.reserve(array->Size());
    for (const JsonValue& element : array->Elements()) {
      if (element.IsNull()) {
        // The entry is skipped because read_item expects a real value. The shortened list never
        // leaves ParseManifest, which throws on the noted defect.
        Note("manifest '" + std::string(name) + "' list holds a null entry");
        continue;
      }
      items.push_back(read_item(element));
    }
    return items;
  }

 private:
  void Note(std::string message) {
    // The first defect wins. With "packs" missing and a null in "files", only the message about
    // "packs" is kept, since that list is read first.
    if (defect_.empty()) defect_ = std::move(message);
  }
  std::string& defect_;
};

ManifestRecords ReadManifest(const JsonObject& o) {
  ManifestRecords text;
  ListReader lists(text.defect);
  ReleaseManifest& m = text.manifest;
  m.schema = o.TextOrEmpty("schema");
  m.release_id = o.TextOrEmpty("release_id");
  m.sequence = o.Int64("sequence");
  m.packs = lists.Read<PackEntry>(o, "packs", [](JsonValue v) { return ReadPack(v.AsObject()); });
  SharedTexts pack_ids;
  m.files = lists.Read<FileEntry>(o, "files",
                                  [&](JsonValue v) { return ReadFile(v.AsObject(), pack_ids); });
  // The plain dereference relies on Read having skipped null elements.
  m.remove = lists.Read<std::string>(o, "remove", [](JsonValue v) { return *v.AsText(); });
  return text;
}

LauncherInfo ReadLauncherInfo(const JsonObject& o) {
  return LauncherInfo{
      .schema = o.TextOrEmpty("schema"),
      .key_id = o.TextOrEmpty("key_id"),
      .version = o.TextOrEmpty("version"),
      .path = o.TextOrEmpty("path"),
      .sha256 = o.TextOrEmpty("sha256"),
      .size = o.Int64("size"),
      .published_utc = o.TextOrEmpty("published_utc"),
  };
}

InstalledFile ReadInstalledFile(const JsonObject& o) {
  return InstalledFile{
      .size = o.Int64("size"),
      .mtime = o.Int64("mtime"),
      .sha256 = o.TextOrEmpty("sha256"),
  };
}

// The state as read: "schema" made whole, the other members filled in over the fresh
// values. The files stay a list until the schema has been checked.
struct StateText {
  InstallState state;
  // A null entry stays nullopt here so that ParseState can refuse it by its path. A list also
  // keeps paths that the map would treat as one key, which lets the repeat be reported.
  std::vector<std::pair<std::string, std::optional<InstalledFile>>> files;
};

StateText ReadState(const JsonObject& o) {
  StateText text;
  InstallState& s = text.state;
  s.schema = o.TextOrEmpty("schema");
  // Find tells an absent member from a present one, and only present ones are assigned. A
  // release_id that is present but has no text becomes the empty text.
  if (const auto v = o.Find("channel")) s.channel = v->AsText();
  if (const auto v = o.Find("release_id")) s.release_id = v->AsText().value_or("");
  if (const auto v = o.Find("sequence")) s.sequence = v->AsInt64();
  if (const auto v = o.Find("highest_sequence")) s.highest_sequence = v->AsInt64();
  if (const std::optional<JsonObject> files = o.Object("files")) {
    text.files.reserve(files->Size());
    for (const JsonObject::Member& member : files->Members()) {
      std::optional<InstalledFile> file;
      if (!member.value.IsNull()) file = ReadInstalledFile(member.value.AsObject());
      text.files.emplace_back(std::string(member.name), std::move(file));
    }
  }
  return text;
}

// Callers run this before their content checks, so a document of another kind is named as such and
// not called incomplete.
void CheckSchema(std::string_view actual, std::string_view expected, std::string_view what) {
  if (actual != expected) {
    ThrowInvalidData("unknown " + std::string(what) + " schema '" + std::string(actual) + "'");
  }
}

}  // namespace

JsonDocument UpdateJson::ReadDocument(std::string_view bytes, std::string_view label) {
  // The optional lets the document be built inside the try block and used after it, so only parse
  // errors are turned into the labelled exception.
  std::optional<JsonDocument> doc;
  try {
    doc.emplace(JsonDocument::Parse(bytes));
  } catch (const JsonException& e) {
    throw NotValidJson(label, e);
  }
  // The text "null" is valid JSON, so it passes the parser and has to be refused here, before a
  // reader asks for members.
  if (doc->Root().IsNull()) ThrowInvalidData(std::string(label) + " is empty");
  return std::move(*doc);
}

UpdateException UpdateJson::NotValidJson(std::string_view label, const JsonException& error) {
  return UpdateException(UpdateErrorKind::InvalidData,
                         std::string(label) + " is not valid JSON: " + error.Message());
}

ReleasePointer UpdateJson::ParseReleasePointer(std::string_view bytes) {
  ReleasePointer p = Parse(bytes, "release pointer", ReadPointer);
  CheckSchema(p.schema, kReleaseSchema, "release");
  // The order matters: `!p.manifest` ends the chain before the later terms dereference it. A
  // sequence or size of 0 is refused as well as a negative one.
  if (p.release_id.empty() || p.sequence <= 0 || !p.manifest || p.manifest->path.empty() ||
      !IsSha256Hex(p.manifest->sha256) || p.manifest->size <= 0) {
    ThrowInvalidData("release pointer is incomplete");
  }
  ReleaseRules::CheckPath(p.manifest->path);
  return p;
}

ManifestRecords UpdateJson::ReadManifestThroughTree(std::string_view bytes) {
  return Parse(bytes, "manifest", ReadManifest);
}

ReleaseManifest UpdateJson::ParseManifest(std::string_view bytes) {
  // Plain manifests go straight into their records; any other text is read through the
  // tree, which knows every refusal's words.
  std::optional<ManifestRecords> text = ReadManifestRecordsInOnePass(bytes);
  if (!text) text = ReadManifestThroughTree(bytes);
  CheckSchema(text->manifest.schema, kManifestSchema, "manifest");
  // Comes after the schema check and before the rules, so ValidateManifest does not run on lists
  // that have lost entries.
  if (!text->defect.empty()) ThrowInvalidData(std::move(text->defect));
  ReleaseRules::ValidateManifest(text->manifest);
  return std::move(text->manifest);
}

LauncherInfo UpdateJson::ParseLauncherInfo(std::string_view bytes) {
  LauncherInfo i = Parse(bytes, "launcher info", ReadLauncherInfo);
  CheckSchema(i.schema, kLauncherSchema, "launcher info");
  // TryParse serves only as a test here and the version stays a text: "1.2" passes, "1" does not.
  if (!SemVersion::TryParse(i.version) || !IsSha256Hex(i.sha256) || i.size <= 0) {
    ThrowInvalidData("launcher info is incomplete");
  }
  ReleaseRules::CheckPath(i.path);
  return i;
}

InstallState UpdateJson::ParseState(std::string_view bytes) {
  StateText text = Parse(bytes, "install state", ReadState);
  CheckSchema(text.state.schema, kStateSchema, "state");
  InstalledFileMap& files = text.state.files;
  files.clear();
  files.reserve(text.files.size());
  for (auto& [path, file] : text.files) {
    if (!file) ThrowInvalidData("install state entry '" + path + "' is null");
    // The map's own key comparison decides what counts as the same path, so this must ask the map
    // and not compare strings.
    if (files.contains(path)) {
      ThrowInvalidData("install state lists '" + path + "' twice (case-insensitive)");
    }
    // The path is moved only now, because both messages above still quote it.
    files.emplace(std::move(path), std::move(*file));
  }
  return std::move(text.state);
}

std::string UpdateJson::WriteState(const InstallState& s) {
  std::string text;
  WriteState(s, [&](std::string_view piece) { text.append(piece); });
  return text;
}

// The pieces form one JSON document only when joined in call order; a single piece is not complete
// JSON. The callback must use or copy its view before it returns, since the writer's text is
// cleared right after all but the last call.
void UpdateJson::WriteState(const InstallState& s,
                            const std::function<void(std::string_view)>& piece) {
  constexpr std::size_t kPieceBytes = 65536;
  JsonWriter w;
  w.BeginObject();
  w.Key("schema").String(std::string_view(s.schema));
  w.Key("channel").String(s.channel);
  w.Key("release_id").String(std::string_view(s.release_id));
  w.Key("sequence").Int(s.sequence);
  w.Key("highest_sequence").Int(s.highest_sequence);
  w.Key("files").BeginObject();
  // The members before the records go first, on their own: a save that compares its text
  // with the file on disk then sees a changed release without putting the records in order.
  piece(w.Text());
  // Only the text is dropped. Two objects are still open in the writer, and the two EndObject
  // calls after the loop close them.
  w.ClearText();
  ForEachInKeyOrder(s.files, [&](const InstalledFileMap::value_type& entry) {
    const InstalledFile& f = entry.second;
    w.Key(entry.first).BeginObject();
    w.Key("size").Int(f.size);
    w.Key("mtime").Int(f.mtime);
    w.Key("sha256").String(f.sha256.Text());
    w.EndObject();
    // Tested after a whole record, so a piece can pass the limit by part of one: with 65500 bytes
    // waiting, a record of 150 makes a piece of 65650. The buffer's size therefore does not grow
    // with the number of files.
    if (w.Text().size() >= kPieceBytes) {
      piece(w.Text());
      w.ClearText();
    }
  });
  w.EndObject();
  w.EndObject();
  // Sends the remaining records and the closing braces. A state without files makes two calls in
  // all, this one and the one before the loop.
  piece(w.Text());
}

bool UpdateJson::IsSha256Hex(std::string_view text) {
  return text.size() == 64 && IsLowerHex(text);
}

}  // namespace wn6::update
