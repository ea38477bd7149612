/*
 * Holds the one-pass manifest reader against the document tree. Texts it answers for must give the
 * same records and defect as ReadManifestThroughTree. Texts it declines must yield nullopt, and
 * ParseManifest must then refuse with the tree's message wherever the tree refuses. Both tables
 * build most of their texts from one complete manifest with extra members spliced in.
 */
#include "update/format/manifest_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "update/base/errors.h"
#include "update/format/update_json.h"

namespace wn6::update {
namespace {

std::string Sha(char c) { return std::string(64, c); }

// A plain manifest as a publisher writes it, with "@" where a case puts its variation.
std::string Manifest(const std::string& file_extra = "", const std::string& root_extra = "") {
  // The first argument lands at the end of the first file entry and the second after the remove
  // list, so each must bring its own leading comma. The second file has a null pack and no
  // "critical" member, which reads as false.
  return R"({"schema":"wn6kinfolk-manifest/1","release_id":"r1","sequence":3,)"
         R"("packs":[{"id":")" +
         Sha('1') + R"(","size":100}],"files":[{"path":"bin/game.exe","size":40,"sha256":")" +
         Sha('a') + R"(","pack":")" + Sha('1') +
         R"(","offset":0,"csize":60,"critical":true,"layer":"base")" + file_extra +
         R"(},{"path":"empty.txt","size":0,"sha256":")" + Sha('e') +
         R"(","pack":null,"offset":0,"csize":0,"layer":"base"}],"remove":["old.txt"])" +
         root_extra + "}";
}

// What the tree makes of the text: its records, or the message of its refusal.
std::string TreeReading(const std::string& text) {
  try {
    // This text covers the manifest only; a structural defect does not show in it.
    return UpdateJson::ReadManifestThroughTree(text).manifest.ToString();
  } catch (const UpdateException& e) {
    return "refused: " + e.Message();
  }
}

TEST(ManifestRecordsTest, ReadsPlainManifestsAsTheTreeDoes) {
  // Unknown members may repeat, as "note" does, because only known names are tracked, and 1e400
  // passes because a skipped number is never converted. Absent members give an empty schema and
  // layer, not the defaults of a fresh record. With "packs" null, the defect names that list
  // alone, since the first gap wins. The lower integer bound has magnitude 9223372036854775808,
  // one more than a positive value may have, and -0 reads as 0.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", Manifest()},
      {"white space everywhere",
       " \n{ \"schema\" :\t\"wn6kinfolk-manifest/1\" , \"packs\" : [ ] ,"
       " \"files\" : [ ] , \"remove\" : [ ] } \r\n"},
      {"unknown members of every kind",
       Manifest(R"(,"note":{"a":[1,-2.5e-3,true,false,null,"x",{}],"b":1e400})",
                R"(,"future":[[[]]],"note":"x","note":2)")},
      {"utf-8 texts", Manifest(R"(,"note":"cafÃ© â¬ ð")")},
      {"absent members read as empty", R"({"packs":[{}],"files":[{}],"remove":[]})"},
      {"null texts",
       R"({"schema":null,"release_id":null,"packs":[{"id":null}],)"
       R"("files":[{"path":null,"sha256":null,"pack":null,"layer":null}],"remove":[]})"},
      {"null lists and entries", R"({"packs":null,"files":[null,{}],"remove":[null,"a"]})"},
      {"no lists", R"({"schema":"wn6kinfolk-manifest/1"})"},
      {"integer bounds",
       R"({"sequence":-9223372036854775808,"packs":[{"size":9223372036854775807}],)"
       R"("files":[{"size":-0}],"remove":[]})"},
  };
  for (const auto& [what, text] : cases) {
    const std::optional<ManifestRecords> direct = ReadManifestRecordsInOnePass(text);
    // An assertion that ends the test is needed here, since the lines below dereference the
    // optional.
    ASSERT_TRUE(direct) << what;
    const ManifestRecords tree = UpdateJson::ReadManifestThroughTree(text);
    EXPECT_EQ(*direct, tree) << what << "\n" << direct->manifest.ToString();
  }
}

// Texts the one-pass reader leaves to the tree: it must not answer, so the tree's records or
// refusal are the ones given. Each refusal's words are the tree's own (checked in
// update_json_test.cpp); here it is enough that ParseManifest still gives them.
TEST(ManifestRecordsTest, StepsAsideForWhatTheTreeMustJudge) {
  const std::string manifest = Manifest();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"escape in a value", Manifest(R"(,"x":"a\nb")")},
      {"escape in a known name", Manifest(R"(,"\u0070ath":"a")")},
      {"known member twice", Manifest(R"(,"size":1)")},
      {"root member twice", Manifest("", R"(,"sequence":4)")},
      {"fraction in a number member", Manifest("", R"(,"sequence":1.0)")},
      {"integer beyond 64 bits", Manifest("", R"(,"sequence":9223372036854775808)")},
      {"text where a number goes", Manifest(R"(,"offset":"0")")},
      {"null flag", Manifest(R"(,"critical":null)")},
      {"null number", Manifest("", R"(,"sequence":null)")},
      {"number in the remove list", R"({"packs":[],"files":[],"remove":[1]})"},
      {"entry of another kind", R"({"packs":[],"files":["a"],"remove":[]})"},
      {"list of another kind", R"({"packs":{},"files":[],"remove":[]})"},
      {"literal null", "null"},
      {"root of another kind", "[]"},
      {"empty text", ""},
      {"byte-order mark", "\xEF\xBB\xBF" + manifest},
      {"trailing comma", Manifest("", ",")},
      {"text after the value", manifest + "x"},
      {"leading zero", Manifest(R"(,"x":01)")},
      {"bad utf-8", Manifest(R"(,"x":")" + std::string("\xC0\xAF") + "\"")},
      {"control byte", Manifest(R"(,"x":")" + std::string("\x01") + "\"")},
      {"unterminated", manifest.substr(0, manifest.size() / 2)},
      {"nesting too deep", Manifest(R"(,"x":)" + std::string(70, '[') + std::string(70, ']'))},
  };
  for (const auto& [what, text] : cases) {
    EXPECT_FALSE(ReadManifestRecordsInOnePass(text)) << what;
    std::string parsed;
    try {
      parsed = UpdateJson::ParseManifest(text).ToString();
    } catch (const UpdateException& e) {
      // The prefix is the one TreeReading uses, so the two results can be compared as whole
      // strings.
      parsed = "refused: " + e.Message();
    }
    // Only refusals by the tree are compared. If ParseManifest accepted such a text, its record
    // text would lack the prefix and the comparison would fail.
    if (TreeReading(text).starts_with("refused: ")) {
      EXPECT_EQ(parsed, TreeReading(text)) << what;
    }
  }
}

}  // namespace
}  // namespace wn6::update
