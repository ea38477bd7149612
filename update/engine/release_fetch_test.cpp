// Fetching the signed documents of a release from mirrors served over HTTP by the test
// server: which failure wins, anti-rollback, size limits and the manifest against its
// pointer.

#include "update/engine/release_fetch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "testing/channel_fixture.h"
#include "testing/http_test_server.h"
#include "update/crypto/sha256.h"
#include "update/engine/manifest_decoder.h"
#include "update/engine/update_client.h"
#include "update/folder/install_folder.h"
#include "update/net/http_client_source.h"
#include "update/net/http_source.h"

namespace wn6::update {
namespace {

namespace fs = std::filesystem;
using publish::ChannelFile;
using publish::ChannelOptions;
using testing::CatchUpdateException;

class MirrorTest : public testing::ChannelFixture {
 protected:
  // The recorded sequence of 12 lies between what the mirrors offer: 13 is an acceptable update
  // and 11 is a rollback.
  MirrorTest() {
    server_.ServeFolder(temp_ / "mirrors");
    // The folder was installed from release 12 of "live".
    InstallState state;
    state.channel = "live";
    state.release_id = "r12";
    state.sequence = 12;
    state.highest_sequence = 12;
    SaveState(state);
  }

  // One mirror folder per kind of answer.
  Uri Mirror(const std::string& kind) {
    // The kind is both the folder name and the URL path. Calling this again for the same kind
    // publishes into the same folder.
    const fs::path root = temp_ / "mirrors" / kind;
    const std::vector<ChannelFile> files = {{.path = "wn6.exe", .bytes = "MZ"}};
    ChannelOptions channel;
    channel.release_id = "r13";
    channel.sequence = 13;
    if (kind == "good" || kind == "good2") {
      Publish(files, channel, root);
    } else if (kind == "bad-signature") {
      // The documents are well formed and complete; only the key is wrong, so the failure can come
      // from nothing but the signature check.
      publish::SigningKey other = publish::SigningKey::Generate();
      publish::BuildChannel(
          files, channel, [&](std::string_view d) { return other.SignatureFile(d); }, root);
    } else if (kind == "rollback") {
      // Signed with the right key, so this mirror gets past Verify and fails on its sequence
      // alone.
      channel.release_id = "r11";
      channel.sequence = 11;
      Publish(files, channel, root);
    } else if (kind == "other-channel") {
      // A real "beta" release whose pointer is then signed again under the "live" address. The
      // signature holds, which leaves the channel comparison to refuse it.
      channel.channel = "beta";
      const publish::BuiltChannel built = Publish(files, channel, root);
      publish::PublishDocument(root, "channels/live/release.json", built.pointer_json, Sign());
    } else if (kind == "unreachable") {
      // This address is not served by server_; the test relies on nothing listening there, so the
      // failure has no HTTP status.
      return Uri::Parse("http://127.0.0.1:1/");
    } else if (kind == "silent") {
      // Takes the connection and the request for the pointer, then says nothing.
      Publish(files, channel, root);
      testing::HttpFault silent;
      // Far beyond the 250 ms that the timeout test allows. What was published is a good release,
      // so only the delay makes this mirror fail.
      silent.header_delay = std::chrono::minutes(1);
      server_.SetFault("/silent/channels/live/release.json", silent);
    } else if (kind == "missing") {
      // Nothing published: every document is a 404.
    }
    return server_.Url("/" + kind + "/");
  }

  testing::HttpTestServer server_;
};

TEST_F(MirrorTest, TheMostTellingFailureWins) {
  struct Case {
    std::vector<std::string> mirrors;
    std::optional<UpdateErrorKind> kind;  // none: the check succeeds
    std::string message_start;            // or the mirror that served it
  };
  const std::string host = "127.0.0.1";
  // The first two cases swap the order to show that rank decides, not position. Integrity beats
  // rollback, rollback beats invalid data, and each of them beats a network error. A rollback or a
  // missing document does not stop a later good mirror, while a good first mirror ends the loop
  // before the bad signature is seen.
  const Case cases[] = {
      {{"bad-signature", "unreachable"},
       UpdateErrorKind::Integrity,
       host + ": release pointer signature is invalid"},
      {{"unreachable", "bad-signature"}, UpdateErrorKind::Integrity, host + ": release pointer"},
      {{"unreachable", "good"}, std::nullopt, "good"},
      {{"missing", "rollback", "good"}, std::nullopt, "good"},
      {{"unreachable", "missing"}, UpdateErrorKind::Unavailable, "no mirror reachable: "},
      {{"other-channel", "rollback"},
       UpdateErrorKind::Rollback,
       host + ": offers release sequence 11, older than 12 already accepted here"},
      {{"rollback", "bad-signature"}, UpdateErrorKind::Integrity, host + ": release pointer"},
      {{"other-channel", "unreachable"},
       UpdateErrorKind::InvalidData,
       host + ": pointer is for channel 'beta' / key 'wn6kinfolk-2026-10'"},
      {{"good", "bad-signature"}, std::nullopt, "good"},
      {{"good2", "good"}, std::nullopt, "good2"},
  };
  for (const Case& c : cases) {
    std::string name;
    std::vector<Uri> urls;
    for (const std::string& m : c.mirrors) {
      name += m + " ";
      // The order of the names becomes the order of base_urls, which is the order in which the
      // mirrors are tried.
      urls.push_back(Mirror(m));
    }
    SCOPED_TRACE(name);
    options_.Edit([&](UpdateClientSettings& s) { s.base_urls = urls; });
    if (!c.kind) {
      UpdateCheck check = UpdateClient(options_).Check({});
      // "good" and "good2" publish the same release, so only the base URL shows which one
      // answered.
      EXPECT_EQ(check.base_url, server_.Url("/" + c.message_start + "/"));
      EXPECT_EQ(check.pointer.sequence, 13);
      continue;
    }
    const UpdateException e = CatchUpdateException([&] { UpdateClient(options_).Check({}); });
    EXPECT_EQ(e.Kind(), *c.kind);
    // Only the start is compared, because an Unavailable message ends with the text of the last
    // mirror's own error.
    EXPECT_TRUE(e.Message().starts_with(c.message_start)) << e.Message();
  }
}

TEST_F(MirrorTest, NoMirrorReachableNamesTheLastError) {
  options_.Edit([&](UpdateClientSettings& s) {
    // "missing" has to be last: the final error becomes the inner one, and its 404 is what the
    // test looks for.
    s.base_urls = {Mirror("unreachable"), Mirror("missing")};
  });
  const UpdateException e = CatchUpdateException([&] { UpdateClient(options_).Check({}); });
  EXPECT_EQ(e.Kind(), UpdateErrorKind::Unavailable);
  // Rethrowing a null exception_ptr below would be undefined behavior, so the test stops here if
  // there is none.
  ASSERT_TRUE(e.Inner());
  EXPECT_EQ(e.Message(), "no mirror reachable: " + MessageOf(e.Inner()));
  try {
    // The inner error keeps its own type and status code. Any other type would escape this try
    // block and fail the test.
    std::rethrow_exception(e.Inner());
  } catch (const net::HttpSourceException& inner) {
    EXPECT_EQ(inner.StatusCode(), 404);
  }
}

TEST_F(MirrorTest, ASilentMirrorTimesOutLikeAnUnreachableOne) {
  // Long enough for the good mirror to answer on a loaded machine (sanitizer builds run the
  // suite in parallel), short enough that waiting out the silent one twice stays quick.
  net::HttpClientSource source("hWN6Launcher", std::chrono::milliseconds(250));
  const Uri silent = Mirror("silent");
  const Uri good = Mirror("good");
  options_.Edit([&](UpdateClientSettings& s) { s.base_urls = {silent, good}; });
  // The silent mirror comes first, so getting to the good one proves that a timeout is collected
  // like other failures and not taken for a cancellation.
  EXPECT_EQ(UpdateClient(options_, &source).Check({}).base_url, good);

  // With no second mirror the timeout is the only error, and it has no update kind of its own, so
  // it ends up wrapped as Unavailable.
  options_.Edit([&](UpdateClientSettings& s) { s.base_urls = {silent}; });
  const UpdateException e =
      CatchUpdateException([&] { UpdateClient(options_, &source).Check({}); });
  EXPECT_EQ(e.Kind(), UpdateErrorKind::Unavailable);
  EXPECT_EQ(e.Message(), "no mirror reachable: 127.0.0.1: timed out");
}

TEST_F(MirrorTest, AntiRollbackFollowsTheStateOfTheSameChannel) {
  // This mirror offers r11 with sequence 11 throughout the test; from here on only the recorded
  // state changes. The first check fails because 11 is below 12.
  options_.Edit([&](UpdateClientSettings& s) { s.base_urls = {Mirror("rollback")}; });
  EXPECT_EQ(CatchUpdateException([&] { UpdateClient(options_).Check({}); }).Kind(),
            UpdateErrorKind::Rollback);

  // Same sequence as installed, another release id.
  InstallState state = LoadState();
  // Lowering both numbers to 11 gets the pointer past the "older than" test. The state still says
  // r12, so 11 equals 11 but r11 differs from r12.
  state.sequence = 11;
  state.highest_sequence = 11;
  SaveState(state);
  const UpdateException same = CatchUpdateException([&] { UpdateClient(options_).Check({}); });
  EXPECT_EQ(same.Kind(), UpdateErrorKind::Rollback);
  // Both refusals have kind Rollback; the message shows which of the two was raised.
  EXPECT_EQ(same.Message(), "127.0.0.1: sequence 11 names a different release");

  // A folder that records another channel imposes nothing.
  state.channel = "beta";
  // A highest sequence of 12 would refuse 11 if it counted, so success shows that the channel is
  // compared before the numbers.
  state.highest_sequence = 12;
  SaveState(state);
  EXPECT_EQ(UpdateClient(options_).Check({}).pointer.sequence, 11);
}

TEST_F(MirrorTest, DocumentSizeLimits) {
  const fs::path root = temp_ / "mirrors" / "limits";
  const publish::BuiltChannel built = Publish({{.path = "wn6.exe", .bytes = "MZ"}}, {}, root);
  // Drops the fixture's state, so the r1 release published here is not measured against sequence
  // 12.
  InstallFolder(game_).SaveState(InstallState{});
  // The compressed file as published, from which the manifest cases below derive their damaged
  // copies.
  const std::string manifest = testing::ReadFile(root / built.manifest_path);
  // A private mirror's password is sent, but its messages name the mirror without it.
  const std::string host = "127.0.0.1:" + std::to_string(server_.Port());
  // Each pair holds the address as configured and the form messages must show, with the user
  // information replaced by ***.
  const std::pair<std::string, std::string> mirrors[] = {
      {"http://" + host + "/limits/", "http://" + host + "/limits/"},
      {"http://player:secret@" + host + "/limits/", "http://***@" + host + "/limits/"},
  };
  for (const auto& [address, shown] : mirrors) {
    SCOPED_TRACE(address);
    options_.Edit([&](UpdateClientSettings& s) { s.base_urls = {Uri::Parse(address)}; });
    const std::string pointer_url = shown + "channels/live/release.json";
    const std::string manifest_url = shown + built.manifest_path;

    struct Case {
      const char* name;
      std::function<void()> serve;
      std::string error;  // empty: the check succeeds
    };
    // A pointer padded with white space to exactly `size` bytes, signed.
    auto pointer_of_size = [&](std::size_t size) {
      // Trailing white space leaves the JSON valid, and the padded text is what gets signed, so
      // size is the only thing that can fail. `size` must not be below the original length, or the
      // unsigned subtraction wraps.
      std::string json = built.pointer_json;
      json.append(size - json.size(), ' ');
      publish::PublishDocument(root, "channels/live/release.json", json, Sign());
    };
    auto signature_of_size = [&](std::size_t size) {
      // Newlines after the signature are tolerated, as the 4096-byte case shows, so the larger one
      // fails on its length alone.
      std::string sig = key_.SignatureFile(built.pointer_json);
      sig.append(size - sig.size(), '\n');
      // No signer is passed, because the padded signature is written by hand just below.
      publish::PublishDocument(root, "channels/live/release.json", built.pointer_json, nullptr);
      testing::WriteFile(root / "channels/live/release.json.sig", sig);
    };
    auto serve_manifest = [&](const std::string& bytes) {
      // The pointer always describes the original manifest, so any other bytes disagree with its
      // size or hash.
      publish::PublishDocument(root, "channels/live/release.json", built.pointer_json, Sign());
      testing::WriteFile(root / built.manifest_path, bytes);
    };
    // Each document cap is tried at the limit and one byte above it. A longer manifest trips the
    // extra read in ReadExact and a shorter one its early end; the altered one keeps its length
    // and so gets as far as the hash. Size errors carry no update kind and are wrapped as "no
    // mirror reachable", while the hash mismatch is an integrity failure and is reported as it
    // stands.
    const Case cases[] = {
        {"pointer of 65536 bytes", [&] { pointer_of_size(65'536); }, ""},
        {"pointer of 65537 bytes", [&] { pointer_of_size(65'537); },
         "no mirror reachable: " + pointer_url + " is larger than 65536 bytes"},
        {"signature of 4096 bytes", [&] { signature_of_size(4'096); }, ""},
        {"signature of 4097 bytes", [&] { signature_of_size(4'097); },
         "no mirror reachable: " + pointer_url + ".sig is larger than 4096 bytes"},
        {"manifest one byte longer", [&] { serve_manifest(manifest + "x"); },
         "no mirror reachable: " + manifest_url + " is longer than expected"},
        {"manifest one byte shorter", [&] { serve_manifest(manifest.substr(1)); },
         "no mirror reachable: " + manifest_url + " ended after "},
        {"manifest altered", [&] { serve_manifest("X" + manifest.substr(1)); },
         "127.0.0.1: manifest does not match the signed pointer"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // The cases overwrite the same files, so the good set is put back first. Otherwise an
      // oversized pointer would still be there when the signature or manifest cases run.
      serve_manifest(manifest);
      c.serve();
      if (c.error.empty()) {
        EXPECT_EQ(UpdateClient(options_).Check({}).pointer.release_id, "r1");
        continue;
      }
      const UpdateException e = CatchUpdateException([&] { UpdateClient(options_).Check({}); });
      EXPECT_TRUE(e.Message().starts_with(c.error)) << e.Message();
      // The comparison above covers only the start of the message; this one searches all of it for
      // the password.
      EXPECT_EQ(e.Message().find("secret"), std::string::npos) << e.Message();
    }
  }
}

TEST_F(MirrorTest, ManifestAgainstThePointer) {
  const fs::path root = temp_ / "mirrors" / "manifest";
  const publish::BuiltChannel built = Publish({{.path = "wn6.exe", .bytes = "MZ"}}, {}, root);
  options_.Edit([&](UpdateClientSettings& s) { s.base_urls = {server_.Url("/manifest/")}; });
  InstallFolder(game_).SaveState(InstallState{});
  const std::string path = "manifests/altered.json.zst";

  // Publishes `bytes` as the manifest of a pointer that names them with `size`.
  auto publish = [&](const std::string& bytes, std::int64_t size) {
    // The manifest has no signature of its own; the signed pointer vouches for it through the
    // hash.
    publish::PublishDocument(root, path, bytes, nullptr);
    publish::PublishDocument(root, "channels/live/release.json",
                             publish::ReleasePointerJson({}, path, Sha256Hex(bytes), size), Sign());
  };
  struct Case {
    const char* name;
    std::function<void()> serve;
    UpdateErrorKind kind;
    std::string message;
  };
  std::string other_release = built.manifest_json;
  // Swaps the first quoted "r1" for a text of the same four characters. If it were not found,
  // replace would throw and not leave the manifest unchanged.
  other_release.replace(other_release.find("\"r1\""), 4, "\"r9\"");
  // Each case gets one step further than the one before: refused on its size, then by the decoder,
  // then by the comparison with the pointer. The second claims 2 bytes and the right hash for
  // "{}", so only the decoder can object. The third is a valid frame with matching size and hash,
  // which leaves the release id as the only difference.
  const Case cases[] = {
      {"one byte over 256 MiB", [&] { publish("", kMaxManifestBytes + 1); },
       UpdateErrorKind::InvalidData, "manifest too large"},
      {"not zstd", [&] { publish("{}", 2); }, UpdateErrorKind::InvalidData,
       "manifest is not valid zstd"},
      {"another release",
       [&] {
         const std::string z = publish::ZstdFrame(other_release);
         publish(z, static_cast<std::int64_t>(z.size()));
       },
       UpdateErrorKind::InvalidData, "manifest and pointer name different releases"},
      // Last: the generated body stays in place of the file.
      {"exactly 256 MiB",
       [&] {
         publish("", kMaxManifestBytes);
         // The server generates the body at exactly the allowed size, so the whole length is read
         // and accepted and the failure comes only from the hash.
         server_.SetPatternBody("/manifest/" + path, kMaxManifestBytes);
       },
       UpdateErrorKind::Integrity, "127.0.0.1: manifest does not match the signed pointer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.serve();
    // The server's count keeps growing across cases, so only the difference belongs to this one.
    const std::size_t requests_before = server_.RequestCount();
    const UpdateException e = CatchUpdateException([&] { UpdateClient(options_).Check({}); });
    EXPECT_EQ(e.Kind(), c.kind);
    EXPECT_EQ(e.Message(), c.message);
    // Pointer and signature always; the manifest only when its size is allowed.
    const std::size_t expected = c.message == "manifest too large" ? 2 : 3;
    EXPECT_EQ(server_.RequestCount() - requests_before, expected);
  }
}

TEST_F(MirrorTest, ChannelNameIsEscapedInThePointerAddress) {
  const fs::path root = temp_ / "mirrors" / "named";
  ChannelOptions channel;
  channel.channel = "beta test";
  Publish({{.path = "wn6.exe", .bytes = "MZ"}}, channel, root);
  // Both settings matter: the channel forms the address and must also equal the one inside the
  // pointer. The folder's state is for "live", so its floor of 12 does not apply here.
  options_.Edit([&](UpdateClientSettings& s) {
    s.base_urls = {server_.Url("/named/")};
    s.channel = "beta test";
  });
  EXPECT_EQ(UpdateClient(options_).Check({}).pointer.channel, "beta test");
  // The pointer is the first document requested, and the target is compared in its escaped form.
  EXPECT_EQ(server_.Requests().front().target, "/named/channels/beta%20test/release.json");
}

}  // namespace
}  // namespace wn6::update
