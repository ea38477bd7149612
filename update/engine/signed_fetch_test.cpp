/*
 * Exercises the signed-document fetch over one or more mirrors and pins down which result or error
 * the caller gets for each mix of mirror states. Publish stages a mirror under its own path on the
 * fixture's test server and returns its base URL; Fetch hands such URLs, in order, to FetchSigned
 * with the fixture's public key. A document counts only when its ".sig" companion verifies against
 * that key and the parser accepts the content. The later tests call FetchSigned directly to vary
 * the document type, the source or the key.
 */
#include "update/engine/signed_fetch.h"

#include <gtest/gtest.h>

#include "publish/signing_key.h"
#include "testing/http_test_server.h"
#include "testing/temp_dir.h"
#include "update/format/addon_json.h"
#include "update/format/update_json.h"
#include "update/net/file_system_source.h"
#include "update/net/http_client_source.h"

namespace wn6::update {
namespace {

using publish::SigningKey;
using testing::HttpFault;
using testing::HttpTestServer;

const std::string kInfo =
    R"({"schema":"wn6kinfolk-launcher/1","key_id":"wn6kinfolk-2026-10","version":"1.2.0",)"
    R"("path":"launcher/hWN6Launcher","sha256":")" +
    std::string(64, 'a') + R"(","size":123,"published_utc":"2026-12-01"})";

// What one mirror does with "launcher/latest.json".
enum class Mirror { Good, BadSig, NoDoc, NoSig, Unreachable, TooLarge, BadDoc };

class SignedFetchTest : public ::testing::Test {
 protected:
  // The index becomes the folder: Publish(3, Mirror::Good) serves /m3/launcher/latest.json and its
  // ".sig". Give every mirror of a test a new index, because nothing here clears what an earlier
  // call set on the server.
  Uri Publish(int index, Mirror how) {
    const std::string base = "/m" + std::to_string(index) + "/";
    const std::string doc = base + "launcher/latest.json";
    switch (how) {
      case Mirror::Good:
        server_.SetBody(doc, kInfo);
        server_.SetBody(doc + ".sig", key_.SignatureFile(kInfo));
        break;
      case Mirror::BadSig:
        server_.SetBody(doc, kInfo);
        // A real signature by a throwaway key, so only verification against key_ can reject it.
        server_.SetBody(doc + ".sig", SigningKey::Generate().SignatureFile(kInfo));
        break;
      case Mirror::NoDoc:
        break;
      case Mirror::NoSig:
        server_.SetBody(doc, kInfo);
        break;
      case Mirror::Unreachable:
        server_.SetFault(doc, {.status = 503});
        break;
      case Mirror::TooLarge:
        // One byte over the 65536 that Fetch allows. No signature is staged, as the size alone
        // must end this attempt.
        server_.SetBody(doc, std::string(65537, ' '));
        break;
      case Mirror::BadDoc: {
        // Signed with the right key, so the signature passes and the parser is what refuses the
        // schema.
        const std::string bad = R"({"schema":"wn6kinfolk-launcher/2"})";
        server_.SetBody(doc, bad);
        server_.SetBody(doc + ".sig", key_.SignatureFile(bad));
        break;
      }
    }
    return server_.Url(base);
  }

  std::optional<LauncherInfo> Fetch(const std::vector<Uri>& bases) {
    return FetchSigned<LauncherInfo>(source_, bases, key_.PublicPem(),
                                     {"launcher/latest.json", 65536, "launcher info"},
                                     UpdateJson::ParseLauncherInfo, {});
  }

  SigningKey key_ = SigningKey::Generate();
  HttpTestServer server_;
  net::HttpClientSource source_{"hWN6Launcher"};
};

// The order of mirrors decides the error: of two failures the last is reported, as the two BadDoc
// and Unreachable cases show. A mirror without the document does not hide an earlier bad
// signature, yet beside a merely unreachable one it makes the result "none".
TEST_F(SignedFetchTest, MirrorOutcomes) {
  struct Case {
    std::vector<Mirror> mirrors;
    std::string expected;  // "doc", "none", or "kind <n>: <message>"
  } cases[] = {
      {{Mirror::Good}, "doc"},
      {{Mirror::NoDoc, Mirror::NoDoc}, "none"},
      {{Mirror::NoDoc, Mirror::Unreachable}, "none"},
      {{Mirror::NoSig}, "none"},
      {{Mirror::BadSig, Mirror::NoDoc}, "kind 1: launcher info signature is invalid"},
      {{Mirror::BadSig, Mirror::Good}, "doc"},
      {{Mirror::Good, Mirror::BadSig}, "doc"},
      {{Mirror::Unreachable, Mirror::BadDoc},
       "kind 2: unknown launcher info schema 'wn6kinfolk-launcher/2'"},
      {{Mirror::BadDoc, Mirror::Unreachable},
       "kind 0: launcher info unavailable: 127.0.0.1: HTTP 503"},
      {{Mirror::TooLarge},
       "kind 0: launcher info unavailable: {base0}launcher/latest.json is larger than 65536 bytes"},
  };
  // Runs on across the cases, so no mirror inherits another's bodies or faults: the first case
  // uses /m0/, the second /m1/ and /m2/, the last /m16/.
  int next = 0;
  for (const auto& c : cases) {
    std::vector<Uri> bases;
    for (const Mirror m : c.mirrors) bases.push_back(Publish(next++, m));
    std::string expected = c.expected;
    if (const auto p = expected.find("{base0}"); p != std::string::npos) {
      expected.replace(p, 7, bases[0].ToString());
    }
    std::string got;
    try {
      const auto info = Fetch(bases);
      got = info ? "doc" : "none";
      if (info) {
        EXPECT_EQ(info->version, "1.2.0");
      }
    } catch (const UpdateException& e) {
      got = "kind " + std::to_string(static_cast<int>(e.Kind())) + ": " + e.Message();
    }
    EXPECT_EQ(got, expected) << "case " << (&c - cases);
  }
}

TEST_F(SignedFetchTest, FirstGoodMirrorEndsTheFetch) {
  const Uri first = Publish(0, Mirror::Good);
  const Uri second = Publish(1, Mirror::Good);
  ASSERT_TRUE(Fetch({first, second}));
  // Covers the document and its signature alike: a single request below /m1/ fails the test.
  for (const auto& request : server_.Requests()) EXPECT_TRUE(request.target.starts_with("/m0/"));
}

TEST_F(SignedFetchTest, AddonIndexOfAnotherKeyFailsItsMirror) {
  // The signature is valid here; the key_id inside the document is what differs from the expected
  // one.
  const std::string index =
      R"({"schema":"wn6kinfolk-addons/1","key_id":"someone-else","published_utc":"","addons":[]})";
  server_.SetBody("/m/addons/index.json", index);
  server_.SetBody("/m/addons/index.json.sig", key_.SignatureFile(index));
  try {
    FetchSigned<AddonIndex>(source_, {server_.Url("/m/")}, key_.PublicPem(),
                            {"addons/index.json", 65536, "add-on index"}, AddonJson::Parse, {});
    FAIL();
  } catch (const UpdateException& e) {
    EXPECT_EQ(e.Kind(), UpdateErrorKind::InvalidData);
    EXPECT_EQ(e.Message(), "add-on index is for key 'someone-else'");
  }
}

TEST_F(SignedFetchTest, FileMirrorWithoutTheDocumentIsNotPublished) {
  // Appending "" to the path ends it with a separator, so the document's relative path resolves
  // below the folder.
  testing::TempDir dir;
  net::FileSystemSource files;
  const auto info = FetchSigned<LauncherInfo>(
      files, {Uri::FromLocalPath(dir.path() / "")}, key_.PublicPem(),
      {"launcher/latest.json", 65536, "launcher info"}, UpdateJson::ParseLauncherInfo, {});
  EXPECT_FALSE(info);
}

TEST_F(SignedFetchTest, InvalidKeyFailsBeforeAnyRequest) {
  // Publish only stages bodies and sends nothing, so a count of zero shows that the key is parsed
  // before a mirror is asked.
  EXPECT_THROW(
      FetchSigned<LauncherInfo>(source_, {Publish(0, Mirror::Good)}, std::string("not a key"),
                                {"launcher/latest.json", 65536, "launcher info"},
                                UpdateJson::ParseLauncherInfo, {}),
      CryptographicException);
  EXPECT_EQ(server_.RequestCount(), 0u);
}

}  // namespace
}  // namespace wn6::update
