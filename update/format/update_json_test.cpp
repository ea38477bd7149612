/*
 * Exercises UpdateJson on the release pointer, the manifest, the launcher information and the
 * install state, with text that must be read and text that must be refused. Fixture functions
 * return a valid document as a json value; the tests change a copy, dump it to text and parse
 * that, so what a case changes is all that sets it apart from an accepted document. Refusal tables
 * run through ExpectRefusals and hand-made text through ExpectTextRefused, and both end in
 * testing::ExpectInvalidData. The install state is also written and read back, and one test parses
 * what publish::BuildChannel makes. The tests share no mutable state, so their order does not
 * matter.
 */
#include "update/format/update_json.h"

#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "publish/channel_builder.h"
#include "testing/invalid_data.h"
#include "testing/temp_dir.h"
#include "update/format/release_rules.h"

namespace wn6::update {
namespace {

using nlohmann::json;

// A digest by shape alone: Sha('a') is 64 times "a" and is accepted, while Sha('A') has the right
// length and fails on its case.
std::string Sha(char c) { return std::string(64, c); }

// One way to break a valid document and the refusal it must give (see ExpectInvalidData).
struct Refusal {
  // Goes into the context beside the mutated text, so a failure in a long table names its case.
  std::string what;
  // Works in place on a copy of the fixture and may replace the root itself, as the null-root
  // cases do.
  std::function<void(json&)> mutate;
  // For a JSON error the cases give just the part up to "is not valid JSON: ", since the rest is
  // the reader's own wording.
  std::string message;
};

// The record that `parse` returns is dropped, because here the exception alone counts.
template <class Parse>
void ExpectRefusals(const json& fixture, Parse parse, const std::vector<Refusal>& cases) {
  for (const Refusal& c : cases) {
    // A fresh copy for each case keeps one mutation from leaking into the next.
    json doc = fixture;
    c.mutate(doc);
    // nlohmann::json keeps object members sorted by name, so the text does not follow the order in
    // the fixtures: a manifest comes out with "files" and "packs" ahead of "schema".
    const std::string text = doc.dump();
    testing::ExpectInvalidData([&] { parse(text); }, c.message, c.what + ": " + text);
  }
}

// For text that dump() would not give, such as an empty document, a byte order mark, a trailing
// comma or a repeated name.
template <class Parse>
void ExpectTextRefused(std::string_view text, Parse parse, const std::string& message) {
  testing::ExpectInvalidData([&] { parse(text); }, message, text);
}

// ---- release pointer ----

json PointerJson() {
  // The braces become an object because each element is a pair that starts with a string; a list
  // with an element of another shape would become an array.
  return {
      {"schema", "wn6kinfolk-release/1"},
      {"key_id", "wn6kinfolk-2026-10"},
      {"channel", "live"},
      {"release_id", "2026.10.1"},
      {"sequence", 7},
      {"published_utc", "2026-10-01T12:00:00Z"},
      {"manifest",
       {{"path", "manifests/2026.10.1.json.zst"}, {"sha256", Sha('a')}, {"size", 1234}}},
      {"min_launcher_version", "1.2.0"},
      {"entry_point", "bin/wn6.exe"},
  };
}

TEST(UpdateJsonTest, ReadsReleasePointer) {
  const ReleasePointer p = UpdateJson::ParseReleasePointer(PointerJson().dump());
  const ReleasePointer expected{
      .schema = "wn6kinfolk-release/1",
      .key_id = "wn6kinfolk-2026-10",
      .channel = "live",
      .release_id = "2026.10.1",
      .sequence = 7,
      .published_utc = "2026-10-01T12:00:00Z",
      .manifest = ManifestRef{"manifests/2026.10.1.json.zst", Sha('a'), 1234},
      .min_launcher_version = "1.2.0",
      .entry_point = "bin/wn6.exe",
  };
  // Comparing the whole record also shows a value that landed in the wrong field, as the texts in
  // the fixture all differ.
  EXPECT_EQ(p, expected) << p.ToString();

  // Unknown members, however nested, are skipped; another key id or channel passes here
  // and is the release check's business.
  json extra = PointerJson();
  // Gives {"a":[1,{"b":[]}]}, so skipping has to match brackets of both kinds and cannot stop at
  // the first closing one.
  extra["future"] = {{"a", json::array({1, json::object({{"b", json::array()}})})}};
  extra["key_id"] = "other";
  extra["channel"] = "beta";
  EXPECT_EQ(UpdateJson::ParseReleasePointer(extra.dump()).channel, "beta");

  // Members the parser does not check read as empty when absent, not as fresh values.
  json sparse = PointerJson();
  // All five are dropped from the same document, so a parse that succeeds shows that none of them
  // counts for completeness.
  for (const char* name :
       {"key_id", "channel", "published_utc", "min_launcher_version", "entry_point"}) {
    sparse.erase(name);
  }
  const ReleasePointer s = UpdateJson::ParseReleasePointer(sparse.dump());
  EXPECT_EQ(s.channel, "");
  EXPECT_EQ(s.min_launcher_version, "");
  EXPECT_EQ(s.entry_point, "");
}

// The table fixes which refusal wins as well as what is refused. A null manifest counts as absent
// and gives "incomplete", while a null size inside it is a wrong type and gives a JSON error. A
// whole number written as 12.0 is a wrong type too.
TEST(UpdateJsonTest, ReleasePointerRefusals) {
  const std::string incomplete = "release pointer is incomplete";
  const std::string not_json = "release pointer is not valid JSON: ";
  ExpectRefusals(
      PointerJson(), UpdateJson::ParseReleasePointer,
      {
          {"no schema", [](json& j) { j.erase("schema"); }, "unknown release schema ''"},
          {"capital Schema is another member",
           [](json& j) {
             // After these two steps the right value sits under "Schema" alone, so a reader that
             // matched names ignoring case would wrongly accept the document.
             j["Schema"] = j["schema"];
             j.erase("schema");
           },
           "unknown release schema ''"},
          {"later schema", [](json& j) { j["schema"] = "wn6kinfolk-release/2"; },
           "unknown release schema 'wn6kinfolk-release/2'"},
          {"schema case", [](json& j) { j["schema"] = "WN6kinfolk-release/1"; },
           "unknown release schema 'WN6kinfolk-release/1'"},
          {"schema before completeness",
           [](json& j) {
             // Two faults at once. A sequence of 0 alone gives "incomplete", so the expected
             // message shows that the schema is judged first.
             j["schema"] = "x";
             j["sequence"] = 0;
           },
           "unknown release schema 'x'"},
          {"no release id", [](json& j) { j.erase("release_id"); }, incomplete},
          {"sequence 0", [](json& j) { j["sequence"] = 0; }, incomplete},
          {"negative sequence", [](json& j) { j["sequence"] = -3; }, incomplete},
          {"manifest null", [](json& j) { j["manifest"] = nullptr; }, incomplete},
          {"no manifest", [](json& j) { j.erase("manifest"); }, incomplete},
          {"empty manifest path", [](json& j) { j["manifest"]["path"] = ""; }, incomplete},
          {"upper-case digest", [](json& j) { j["manifest"]["sha256"] = Sha('A'); }, incomplete},
          {"manifest size 0", [](json& j) { j["manifest"]["size"] = 0; }, incomplete},
          {"absolute manifest path", [](json& j) { j["manifest"]["path"] = "/manifests/m.zst"; },
           "bad path '/manifests/m.zst': absolute"},
          {"manifest path in state folder", [](json& j) { j["manifest"]["path"] = ".hwn6/m"; },
           "bad path '.hwn6/m': launcher state folder"},
          {"size as string", [](json& j) { j["manifest"]["size"] = "12"; }, not_json},
          {"size as 12.0", [](json& j) { j["manifest"]["size"] = 12.0; }, not_json},
          {"size null", [](json& j) { j["manifest"]["size"] = nullptr; }, not_json},
          {"sequence as text", [](json& j) { j["sequence"] = "7"; }, not_json},
          {"release id as number", [](json& j) { j["release_id"] = 5; }, not_json},
          {"manifest as array", [](json& j) { j["manifest"] = json::array(); }, not_json},
          {"root is an array", [](json& j) { j = json::array({j}); }, not_json},
          {"null root", [](json& j) { j = nullptr; }, "release pointer is empty"},
      });
  const auto parse = UpdateJson::ParseReleasePointer;
  // No text at all is a syntax error, whereas " null " below is valid JSON whose root is null and
  // so gets the "is empty" message.
  ExpectTextRefused("", parse, not_json);
  // The three bytes are the UTF-8 byte order mark, which is refused rather than skipped.
  ExpectTextRefused("\xEF\xBB\xBF" + PointerJson().dump(), parse, not_json);
  // The document is complete before the comma, so the reader must go on to the end of the text and
  // not stop where the root object closes.
  ExpectTextRefused(PointerJson().dump() + ",", parse, not_json);
  ExpectTextRefused(" null ", parse, "release pointer is empty");
  std::string duplicated = PointerJson().dump();
  // Position 1 is just behind the opening brace, so the text holds "sequence" twice, first 8 and
  // then 7. Refusing it means that no choice between the two values is ever made.
  duplicated.insert(1, "\"sequence\":8,");
  ExpectTextRefused(duplicated, parse, not_json);
  // Holds just the members that completeness needs, in an order dump() would not give: "schema"
  // before "release_id", and "size" first in the manifest reference. The size is the largest
  // signed 64-bit number; read by way of a double it would round up to 9223372036854775808 and no
  // longer fit, so it has to be read as an integer.
  EXPECT_EQ(UpdateJson::ParseReleasePointer(
                R"({"manifest":{"size":9223372036854775807,"path":"m","sha256":")" + Sha('0') +
                R"("},"schema":"wn6kinfolk-release/1","release_id":"r","sequence":1})")
                .manifest->size,
            INT64_MAX);
}

// ---- manifest ----

json ManifestJson() {
  // The numbers depend on each other. Pack 1 has 1000 bytes, filled by the frames 0 to 600 and 600
  // to 1000, and the 500 bytes of pack 2 are one frame. Raising the second csize from 400 to 401
  // therefore ends at 1001, one past its pack. The tests address the files by index, so a new
  // entry belongs at the end.
  return {
      {"schema", "wn6kinfolk-manifest/1"},
      {"release_id", "2026.10.1"},
      {"sequence", 7},
      {"packs", {{{"id", Sha('1')}, {"size", 1000}}, {{"id", Sha('2')}, {"size", 500}}}},
      {"files",
       {
           {{"path", "bin/game.exe"},
            {"size", 4000},
            {"sha256", Sha('a')},
            {"pack", Sha('1')},
            {"offset", 0},
            {"csize", 600},
            {"critical", true},
            {"layer", "base"}},
           {{"path", "data/a.bin"},
            {"size", 10},
            {"sha256", Sha('b')},
            {"pack", Sha('1')},
            {"offset", 600},
            {"csize", 400},
            {"layer", "base"}},
           {{"path", "overlay/x.txt"},
            {"size", 5},
            {"sha256", Sha('c')},
            {"pack", Sha('2')},
            {"offset", 0},
            {"csize", 500},
            {"critical", false},
            {"layer", "overlay"}},
           {{"path", "empty.txt"},
            {"size", 0},
            {"sha256", std::string(ReleaseRules::kEmptySha256)},
            {"pack", nullptr},
            {"offset", 0},
            {"csize", 0},
            {"layer", "base"}},
       }},
      {"remove", {"old/file.txt"}},
  };
}

TEST(UpdateJsonTest, ReadsManifest) {
  const ReleaseManifest m = UpdateJson::ParseManifest(ManifestJson().dump());
  ReleaseManifest expected;
  expected.release_id = "2026.10.1";
  expected.sequence = 7;
  expected.packs = {{Sha('1'), 1000}, {Sha('2'), 500}};
  // "data/a.bin" and "empty.txt" have no "critical" member in the fixture and are expected as
  // false. "layer" has no such default: ManifestRefusals shows its absence refused.
  expected.files = {
      {"bin/game.exe", 4000, Sha('a'), Sha('1'), 0, 600, true, "base"},
      {"data/a.bin", 10, Sha('b'), Sha('1'), 600, 400, false, "base"},
      {"overlay/x.txt", 5, Sha('c'), Sha('2'), 0, 500, false, "overlay"},
      {"empty.txt", 0, std::string(ReleaseRules::kEmptySha256), std::nullopt, 0, 0, false, "base"},
  };
  expected.remove = {"old/file.txt"};
  EXPECT_EQ(m, expected) << m.ToString();

  json no_pack = ManifestJson();
  // Entry 3 is "empty.txt", whose pack is null in the fixture; with the member gone altogether the
  // result must be the same.
  no_pack["files"][3].erase("pack");
  EXPECT_EQ(UpdateJson::ParseManifest(no_pack.dump()).files[3].pack, std::nullopt);
  json empty_lists = ManifestJson();
  // A list that is present but empty is accepted, unlike one that is absent or null, which
  // ManifestRefusals shows refused.
  empty_lists["packs"] = empty_lists["files"] = empty_lists["remove"] = json::array();
  EXPECT_TRUE(UpdateJson::ParseManifest(empty_lists.dump()).files.empty());
}

// Fixes the order of the checks: the schema first, then the three lists, then the rules on values.
// In the dumped text the lists of files and packs come before the schema, so a reader that goes
// through once meets entries before it knows whether the schema is its own, and must still report
// the schema. A list given as null is "no list", while an object in its place is a JSON error.
TEST(UpdateJsonTest, ManifestRefusals) {
  const std::string not_json = "manifest is not valid JSON: ";
  ExpectRefusals(
      ManifestJson(), UpdateJson::ParseManifest,
      {
          {"no schema", [](json& j) { j.erase("schema"); }, "unknown manifest schema ''"},
          {"other schema", [](json& j) { j["schema"] = "wn6kinfolk-release/1"; },
           "unknown manifest schema 'wn6kinfolk-release/1'"},
          {"schema before lists",
           [](json& j) {
             // A null schema is reported as '' just like an absent one. The missing list would be
             // refused on its own, so the message shows that the schema comes first.
             j["schema"] = nullptr;
             j.erase("files");
           },
           "unknown manifest schema ''"},
          {"no packs", [](json& j) { j.erase("packs"); }, "manifest has no 'packs' list"},
          {"files null", [](json& j) { j["files"] = nullptr; }, "manifest has no 'files' list"},
          {"no remove", [](json& j) { j.erase("remove"); }, "manifest has no 'remove' list"},
          {"null pack entry", [](json& j) { j["packs"].push_back(nullptr); },
           "manifest 'packs' list holds a null entry"},
          {"null file entry", [](json& j) { j["files"].insert(j["files"].begin(), nullptr); },
           "manifest 'files' list holds a null entry"},
          {"null removal", [](json& j) { j["remove"].push_back(nullptr); },
           "manifest 'remove' list holds a null entry"},
          {"lists before rules",
           [](json& j) {
             // The empty release id breaks a rule on values, yet the null list is what gets
             // reported: the lists must be known to be there before such rules are applied.
             j["release_id"] = "";
             j["remove"] = nullptr;
           },
           "manifest has no 'remove' list"},
          {"no layer is not the fresh base", [](json& j) { j["files"][0].erase("layer"); },
           "bad layer '' for 'bin/game.exe'"},
          {"no release id", [](json& j) { j.erase("release_id"); },
           "manifest has no release id / sequence"},
          {"bad path", [](json& j) { j["files"][1]["path"] = "data/../x"; },
           "bad path 'data/../x': dot segment"},
          {"frame past the pack", [](json& j) { j["files"][1]["csize"] = 401; },
           "'data/a.bin' frame lies outside its pack"},
          {"frame overflow",
           [](json& j) {
             // The true sum of offset and csize does not fit in 64 bits; wrapped round it would be
             // -2 and look as if it ended inside the pack. The refusal shows that the bound holds
             // for such values too.
             j["files"][1]["offset"] = INT64_MAX;
             j["files"][1]["csize"] = INT64_MAX;
           },
           "'data/a.bin' frame lies outside its pack"},
          {"shared frame, other digest",
           [](json& j) {
             // The copy keeps pack, offset, size and csize, so both entries name bytes 600 to 1000
             // of pack 1. One frame unpacks to one content, so two different digests cannot both
             // be true.
             json copy = j["files"][1];
             copy["path"] = "data/b.bin";
             copy["sha256"] = Sha('d');
             j["files"].push_back(copy);
           },
           "'data/b.bin' shares a frame with 'data/a.bin' but differs in size, csize or sha256"},
          {"size beyond 64 bits", [](json& j) { j["files"][0]["size"] = 9223372036854775808ULL; },
           not_json},
          {"critical as 1", [](json& j) { j["files"][0]["critical"] = 1; }, not_json},
          {"critical null", [](json& j) { j["files"][0]["critical"] = nullptr; }, not_json},
          {"removal as number", [](json& j) { j["remove"].push_back(3); }, not_json},
          {"file as text", [](json& j) { j["files"].push_back("x"); }, not_json},
          {"packs as object", [](json& j) { j["packs"] = json::object(); }, not_json},
          {"null root", [](json& j) { j = nullptr; }, "manifest is empty"},
      });
  std::string comment = ManifestJson().dump();
  // Lands just behind the opening brace. Some JSON readers take comments as an extension; this one
  // must not.
  comment.insert(1, "/* c */");
  ExpectTextRefused(comment, UpdateJson::ParseManifest, not_json);
}

// ---- launcher information ----

json LauncherJson() {
  return {
      {"schema", "wn6kinfolk-launcher/1"},
      {"key_id", "wn6kinfolk-2026-10"},
      {"version", "1.4.0"},
      {"path", "launcher/1.4.0/hWN6Launcher.exe"},
      {"sha256", Sha('f')},
      {"size", 5000000},
      {"published_utc", "2026-10-01T00:00:00Z"},
  };
}

TEST(UpdateJsonTest, ReadsLauncherInfo) {
  const LauncherInfo i = UpdateJson::ParseLauncherInfo(LauncherJson().dump());
  // Filled by position, and six of the seven values are texts, so reordering fields in
  // LauncherInfo would still compile here and put values in the wrong place.
  const LauncherInfo expected{"wn6kinfolk-launcher/1",
                              "wn6kinfolk-2026-10",
                              "1.4.0",
                              "launcher/1.4.0/hWN6Launcher.exe",
                              Sha('f'),
                              5000000,
                              "2026-10-01T00:00:00Z"};
  EXPECT_EQ(i, expected) << i.ToString();
  json short_version = LauncherJson();
  // A leading "v" and two numbers are enough, and the text is kept as written instead of being
  // completed to three numbers. The path still names 1.4.0, so the two are not held against each
  // other.
  short_version["version"] = "v2.1";
  EXPECT_EQ(UpdateJson::ParseLauncherInfo(short_version.dump()).version, "v2.1");
}

// An absent path reads as empty and gets the path rule's message, not "incomplete" as an empty
// manifest path does in the release pointer. The size 1e3 reaches the parser as 1000.0 and is
// refused for its form, although its value is whole.
TEST(UpdateJsonTest, LauncherInfoRefusals) {
  const std::string incomplete = "launcher info is incomplete";
  ExpectRefusals(
      LauncherJson(), UpdateJson::ParseLauncherInfo,
      {
          {"other schema", [](json& j) { j["schema"] = "wn6kinfolk-launcher/2"; },
           "unknown launcher info schema 'wn6kinfolk-launcher/2'"},
          {"four numbers", [](json& j) { j["version"] = "1.2.3.4"; }, incomplete},
          {"leading zero", [](json& j) { j["version"] = "1.02.3"; }, incomplete},
          {"no version", [](json& j) { j.erase("version"); }, incomplete},
          {"upper-case digest", [](json& j) { j["sha256"] = Sha('F'); }, incomplete},
          {"size 0", [](json& j) { j["size"] = 0; }, incomplete},
          {"empty path", [](json& j) { j["path"] = ""; }, "bad path '': empty"},
          {"no path", [](json& j) { j.erase("path"); }, "bad path '': empty"},
          {"backslash path", [](json& j) { j["path"] = "launcher\\x.exe"; },
           "bad path 'launcher\\x.exe': character U+005C not allowed"},
          {"null root", [](json& j) { j = nullptr; }, "launcher info is empty"},
          {"size 1e3", [](json& j) { j["size"] = 1e3; }, "launcher info is not valid JSON: "},
      });
}

// ---- install state ----

json StateJson() {
  // "files" comes out as an object keyed by path, not as a list like the manifest's, because its
  // elements are pairs that start with a string. The two sequences differ, 7 and 9, so reading one
  // for the other would show.
  return {
      {"schema", "wn6kinfolk-state/1"},
      {"channel", "live"},
      {"release_id", "2026.10.1"},
      {"sequence", 7},
      {"highest_sequence", 9},
      {"files",
       {{"Bin/Game.exe", {{"size", 4000}, {"mtime", 638000000000000000}, {"sha256", Sha('a')}}},
        {"data/a.bin", {{"size", 10}, {"mtime", 1}, {"sha256", Sha('b')}}}}},
  };
}

TEST(UpdateJsonTest, ReadsInstallState) {
  const InstallState s = UpdateJson::ParseState(StateJson().dump());
  EXPECT_EQ(s.schema, "wn6kinfolk-state/1");
  EXPECT_EQ(s.channel, "live");
  EXPECT_EQ(s.release_id, "2026.10.1");
  EXPECT_EQ(s.sequence, 7);
  EXPECT_EQ(s.highest_sequence, 9);
  ASSERT_EQ(s.files.size(), 2u);
  // Keys compare ignoring case.
  const auto it = s.files.find("bin/game.exe");
  // ASSERT ends the test here, because the next lines dereference the iterator.
  ASSERT_NE(it, s.files.end());
  // The lookup ignores case, but the key keeps the spelling it had in the document.
  EXPECT_EQ(it->first, "Bin/Game.exe");
  // The outer parentheses keep the macro from taking the commas inside the braces as separators
  // between its arguments.
  EXPECT_EQ(it->second, (InstalledFile{4000, 638000000000000000, Sha('a')}));
}

// An absent member takes the value it has in a default InstallState, so a state with little in it
// is still readable; the schema is the exception and must be there. For the channel, null and
// absence are two different results: no value against an empty text.
TEST(UpdateJsonTest, InstallStateFillsInFreshValues) {
  struct Case {
    std::string what;
    std::function<void(json&)> mutate;
    std::function<void(const InstallState&)> check;
  } cases[] = {
      {"no files", [](json& j) { j.erase("files"); },
       [](const InstallState& s) { EXPECT_TRUE(s.files.empty()); }},
      {"files null", [](json& j) { j["files"] = nullptr; },
       [](const InstallState& s) { EXPECT_TRUE(s.files.empty()); }},
      {"no channel: the fresh empty text", [](json& j) { j.erase("channel"); },
       [](const InstallState& s) { EXPECT_EQ(s.channel, std::optional<std::string>("")); }},
      {"channel null stays null", [](json& j) { j["channel"] = nullptr; },
       [](const InstallState& s) { EXPECT_EQ(s.channel, std::nullopt); }},
      {"no release completed", [](json& j) { j["release_id"] = ""; },
       [](const InstallState& s) { EXPECT_EQ(s.release_id, ""); }},
      {"only a schema",
       [](json& j) {
         // Replaces the whole document, so all other members are absent at once and the result
         // must equal a default state.
         j = {{"schema", "wn6kinfolk-state/1"}};
       },
       [](const InstallState& s) { EXPECT_EQ(s, InstallState()); }},
      {"unknown members",
       [](json& j) {
         // The inner "files" belongs to an unknown member and must not be taken for the file map;
         // the count of 2 shows that the real one was read.
         j["extra"] = {{"files", 1}};
       },
       [](const InstallState& s) { EXPECT_EQ(s.files.size(), 2u); }},
  };
  for (const auto& c : cases) {
    json doc = StateJson();
    c.mutate(doc);
    // The checks run inside lambdas, whose place in a failure does not tell much; the trace adds
    // the name of the case.
    SCOPED_TRACE(c.what);
    c.check(UpdateJson::ParseState(doc.dump()));
  }
}

// In the collision case dump() writes "BIN/GAME.EXE" first, since "I" sorts before "i" by byte, so
// the message names "Bin/Game.exe", the second of the two keys. A null sequence is a JSON error
// here, while an absent one takes its fresh value.
TEST(UpdateJsonTest, InstallStateRefusals) {
  const std::string not_json = "install state is not valid JSON: ";
  ExpectRefusals(
      StateJson(), UpdateJson::ParseState,
      {
          {"no schema", [](json& j) { j.erase("schema"); }, "unknown state schema ''"},
          {"other schema", [](json& j) { j["schema"] = "wn6kinfolk-state/0"; },
           "unknown state schema 'wn6kinfolk-state/0'"},
          {"keys collide ignoring case",
           [](json& j) { j["files"]["BIN/GAME.EXE"] = j["files"]["Bin/Game.exe"]; },
           "install state lists 'Bin/Game.exe' twice (case-insensitive)"},
          {"null entry", [](json& j) { j["files"]["x"] = nullptr; },
           "install state entry 'x' is null"},
          {"schema before entries",
           [](json& j) {
             // The null entry alone is refused by name. With a foreign schema beside it the schema
             // must win, although "files" precedes "schema" in the dumped text.
             j["schema"] = "s";
             j["files"]["x"] = nullptr;
           },
           "unknown state schema 's'"},
          {"sequence null", [](json& j) { j["sequence"] = nullptr; }, not_json},
          {"mtime as text", [](json& j) { j["files"]["data/a.bin"]["mtime"] = "1"; }, not_json},
          {"entry as array", [](json& j) { j["files"]["x"] = json::array(); }, not_json},
          {"null root", [](json& j) { j = nullptr; }, "install state is empty"},
      });
  // The same key twice exactly: the map cannot hold both either.
  const std::string entry = R"({"size":1,"mtime":2,"sha256":")" + Sha('c') + R"("})";
  // A json object cannot hold a name twice, so the text is put together by hand. Names under
  // "files" are paths, and a repeat gets the state's own message; a repeated member of the release
  // pointer gets a JSON error instead.
  ExpectTextRefused(
      R"({"schema":"wn6kinfolk-state/1","files":{"a":)" + entry + R"(,"a":)" + entry + "}}",
      UpdateJson::ParseState, "install state lists 'a' twice (case-insensitive)");
}

TEST(UpdateJsonTest, WritesInstallStateCompactInOrder) {
  InstallState s;
  s.channel = std::nullopt;
  s.release_id = "r1";
  s.sequence = 3;
  s.highest_sequence = 4;
  // Added in the reverse of the expected order, so the output must follow the paths and not the
  // order of insertion.
  s.files.emplace("data/a.bin", InstalledFile{10, 20, Sha('b')});
  // A negative mtime is written with its sign.
  s.files.emplace("Bin/Game.exe", InstalledFile{1, -2, Sha('a')});
  // Compared as exact text, because reading the result back would not notice a change in spacing
  // or in the order of members.
  EXPECT_EQ(UpdateJson::WriteState(s),
            R"({"schema":"wn6kinfolk-state/1","channel":null,"release_id":"r1","sequence":3,)"
            R"("highest_sequence":4,"files":{"Bin/Game.exe":{"size":1,"mtime":-2,"sha256":")" +
                Sha('a') + R"("},"data/a.bin":{"size":10,"mtime":20,"sha256":")" + Sha('b') +
                R"("}}})");
  // The default channel is written as "", distinct from the null above, and an empty map as {}.
  EXPECT_EQ(UpdateJson::WriteState(InstallState()),
            R"({"schema":"wn6kinfolk-state/1","channel":"","release_id":"","sequence":0,)"
            R"("highest_sequence":0,"files":{}})");
}

TEST(UpdateJsonTest, WritesALargeStateInPiecesOfTheSameText) {
  InstallState state;
  // The digests alone come to 3000 * 64 = 192000 characters, more than a piece of some tens of KiB
  // can hold, so the text must be cut at least once.
  for (int i = 0; i < 3000; ++i) {
    state.files["f" + std::to_string(i)] = InstalledFile{i, i, std::string(64, 'a')};
  }
  std::vector<std::string> pieces;
  // Copied at once, since nothing promises that the view stays valid after the call.
  UpdateJson::WriteState(state, [&](std::string_view piece) { pieces.emplace_back(piece); });
  EXPECT_GT(pieces.size(), 1u);
  std::string joined;
  for (const std::string& piece : pieces) {
    EXPECT_FALSE(piece.empty());
    joined += piece;
  }
  // Where the cuts fall is left open; what counts is that the pieces, joined in order, give the
  // same text as the other overload.
  EXPECT_EQ(joined, UpdateJson::WriteState(state));
  // Guards against both overloads being wrong in the same way.
  EXPECT_EQ(UpdateJson::ParseState(joined), state);
}

TEST(UpdateJsonTest, InstallStateRoundTrip) {
  InstallState s;
  s.channel = "beta";
  s.release_id = "2026.10.1";
  s.sequence = 12;
  s.highest_sequence = INT64_MAX;
  // The literal is split after \xA9 because a hex escape takes in all hex digits that follow, and
  // the "e" of "es" is one of them.
  s.files.emplace(
      "donn\xC3\xA9"
      "es/\xE6\x97\xA5.bin",
      InstalledFile{INT64_MAX, 0, Sha('9')});
  s.files.emplace("a b/c;d=e.txt", InstalledFile{0, 638000000000000000, Sha('0')});
  for (int i = 0; i < 50; ++i) {
    // By ordinal order "data/file10" comes before "data/file2", so the written order differs from
    // that of this loop.
    s.files.emplace("data/file" + std::to_string(i), InstalledFile{i, i * 10, Sha('5')});
  }
  const std::string written = UpdateJson::WriteState(s);
  const InstallState back = UpdateJson::ParseState(written);
  EXPECT_EQ(back, s);
  // Comparing the texts too does not rest on how InstallState defines equality, and shows that a
  // state read and written again keeps its bytes.
  EXPECT_EQ(UpdateJson::WriteState(back), written);

  InstallState null_channel;
  null_channel.channel = std::nullopt;
  // Null must survive both directions; turned into "" it would become the fresh channel, which is
  // another value.
  EXPECT_EQ(UpdateJson::ParseState(UpdateJson::WriteState(null_channel)).channel, std::nullopt);
}

// The publisher side is written from the format independently of this reader, so a
// misreading on either side shows up here.
TEST(UpdateJsonTest, ReadsWhatThePublisherWrites) {
  testing::TempDir dir;
  publish::ChannelOptions options;
  options.release_id = "2026.10.2";
  options.sequence = 12;
  options.pack_count = 2;
  options.remove = {"old.dat"};
  // Chosen for the different shapes an entry can take: a critical file, two with equal content, an
  // empty one and one in another layer.
  const std::vector<publish::ChannelFile> files = {
      {"wn6.exe", std::string(5000, 'x'), std::nullopt, true},
      {"data/a.bin", "same"},
      {"data/b.bin", "same"},
      {"empty.txt", ""},
      {"overlay/hd.bin", "hd", std::nullopt, false, "overlay"},
  };
  // Neither parser called below looks at a signature, so a fixed text will do.
  const auto sign = [](std::string_view) { return std::string("sig"); };
  const publish::BuiltChannel channel = publish::BuildChannel(files, options, sign, dir.path());

  const ReleasePointer p = UpdateJson::ParseReleasePointer(channel.pointer_json);
  EXPECT_EQ(p.release_id, "2026.10.2");
  EXPECT_EQ(p.sequence, 12);
  EXPECT_EQ(p.manifest,
            (ManifestRef{channel.manifest_path, channel.manifest_sha256, channel.manifest_size}));

  const ReleaseManifest m = UpdateJson::ParseManifest(channel.manifest_json);
  EXPECT_EQ(m.release_id, "2026.10.2");
  EXPECT_EQ(m.remove, std::vector<std::string>{"old.dat"});
  // The loop indexes m.files by position in `files`, so a differing count has to end the test
  // first.
  ASSERT_EQ(m.files.size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const publish::BuiltFile& built = channel.files[i];
    // Input, built file and manifest entry are matched by position, so this also requires the
    // manifest to keep the order of the input.
    const FileEntry& f = m.files[i];
    EXPECT_EQ(f.path, built.path);
    EXPECT_EQ(f.size, built.size);
    EXPECT_EQ(f.sha256, built.sha256);
    // The builder's pack is a plain text, so an entry without a pack is compared as "".
    EXPECT_EQ(f.pack.value_or(""), built.pack);
    EXPECT_EQ(f.offset, built.offset);
    EXPECT_EQ(f.csize, built.csize);
    EXPECT_EQ(f.critical, files[i].critical);
    EXPECT_EQ(f.layer, files[i].layer);
  }
}

// A publisher's newer document may carry members this reader does not know, holding JSON that
// it would refuse in a member it reads (a number beyond a double, an unpaired surrogate
// escape): those are passed over with only their syntax checked. In a member that is read the
// same text keeps its refusal, and the nesting limit holds everywhere.
TEST(UpdateJsonTest, UnknownMembersAreCheckedForSyntaxOnly) {
  // The quotes belong to it: a test places the text @raw@, dump() puts it in quotes, and replacing
  // quotes and all lets a bare number or a broken escape stand there. The detour is needed because
  // a json number cannot hold 1e400.
  constexpr std::string_view kRaw = "\"@raw@\"";  // stands where the raw text goes
  struct Case {
    std::string what;
    json fixture;
    std::function<void(std::string_view)> parse;
    std::function<void(json&)> place;  // puts the stand-in as a value or a name
    std::string raw;
    std::string refusal;  // empty: read; else the message up to the reader's byte offset
    std::string problem;  // after the byte offset
    std::size_t fault_in_raw = 0;
  };
  const auto pointer = [](std::string_view t) { UpdateJson::ParseReleasePointer(t); };
  const auto manifest = [](std::string_view t) { UpdateJson::ParseManifest(t); };
  const auto state = [](std::string_view t) { UpdateJson::ParseState(t); };
  const std::string pointer_json = "release pointer is not valid JSON: ";
  const std::string manifest_json = "manifest is not valid JSON: ";
  const std::string beyond_double = "number out of the range of a double";
  const std::string unpaired_high = "a high surrogate escape must be followed by a low one";
  const std::string unpaired_low = "a low surrogate escape without a high one before it";
  const auto future = [](json& j) { j["future"] = "@raw@"; };
  // The same raw text turns up on both sides: 1e400 passes under "future" and is refused as
  // "sequence", so its place decides. Nesting is the exception, refused even in an unknown member.
  const std::vector<Case> cases = {
      {"pointer, unknown 1e400", PointerJson(), pointer, future, "1e400"},
      {"pointer, unknown lone surrogate", PointerJson(), pointer, future, R"("\ud800")"},
      {"pointer, unknown nested", PointerJson(), pointer, future,
       R"({"deep":[1e400,"\udc00x",{"\ud800":-1e999}]})"},
      {"pointer, unknown name", PointerJson(), pointer, [](json& j) { j["@raw@"] = 1; },
       R"("\ud800")"},
      {"pointer, unknown inside the manifest reference", PointerJson(), pointer,
       [](json& j) { j["manifest"]["future"] = "@raw@"; }, "1e400"},
      {"manifest, unknown in a file entry", ManifestJson(), manifest,
       [](json& j) { j["files"][1]["future"] = "@raw@"; }, R"(["\ud800",1e400])"},
      {"manifest, unknown 1e400", ManifestJson(), manifest, future, "1e400"},

      {"pointer, sequence 1e400", PointerJson(), pointer, [](json& j) { j["sequence"] = "@raw@"; },
       "1e400", pointer_json, beyond_double},
      {"pointer, channel with a lone surrogate", PointerJson(), pointer,
       [](json& j) { j["channel"] = "@raw@"; }, R"("\ud800")", pointer_json, unpaired_high, 1},
      {"manifest, path with a lone surrogate", ManifestJson(), manifest,
       [](json& j) { j["files"][2]["path"] = "@raw@"; }, R"("a\udc00")", manifest_json,
       unpaired_low, 2},
      {"manifest, remove list entry", ManifestJson(), manifest,
       [](json& j) { j["remove"][0] = "@raw@"; }, R"("\ud800")", manifest_json, unpaired_high, 1},
      {"state, file key with a lone surrogate", StateJson(), state,
       [](json& j) { j["files"]["@raw@"] = j["files"]["data/a.bin"]; }, R"("\udc00")",
       "install state is not valid JSON: ", unpaired_low, 1},
      {"pointer, unknown 65 deep", PointerJson(), pointer, future,
       std::string(JsonDocument::kMaxDepth, '[') + std::string(JsonDocument::kMaxDepth, ']'),
       pointer_json, "nesting deeper than 64", JsonDocument::kMaxDepth - 1},
  };
  for (const Case& c : cases) {
    json doc = c.fixture;
    c.place(doc);
    std::string text = doc.dump();
    const std::size_t at = text.find(kRaw);
    ASSERT_NE(at, std::string::npos) << c.what;
    // Text in front of `at` is untouched, so `at` remains the offset of the first raw byte, and
    // the expected message can be computed from it below.
    text.replace(at, kRaw.size(), c.raw);
    if (c.refusal.empty()) {
      EXPECT_NO_THROW(c.parse(text)) << c.what << ": " << text;
      continue;
    }
    testing::ExpectInvalidData([&] { c.parse(text); },
                               c.refusal + "invalid JSON at byte " +
                                   std::to_string(at + c.fault_in_raw) + ": " + c.problem,
                               c.what + ": " + text);
  }
}

// Lengths 63 and 65 lie on either side of the one allowed. The wrong characters all stand last, at
// index 63, where a loop that ended one early would miss them.
TEST(UpdateJsonTest, Sha256HexRule) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {Sha('0'), true},
      {"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", true},
      {"", false},
      {std::string(63, 'a'), false},
      {std::string(65, 'a'), false},
      {std::string(63, 'a') + "A", false},
      {std::string(63, 'a') + "F", false},
      {std::string(63, 'a') + "g", false},
      {std::string(63, 'a') + " ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(UpdateJson::IsSha256Hex(c.text), c.ok) << c.text;
}

}  // namespace
}  // namespace wn6::update
