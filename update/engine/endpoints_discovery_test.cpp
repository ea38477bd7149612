/*
 * Checks the endpoint discovery against a scripted in-memory source by looking at the list it
 * returns, the files it leaves in the cache folder and the lines it logs. The fixture's Serve
 * signs a list and hands it to the source. Run builds a fresh discovery over the same temporary
 * folder, so what one run passes to the next is the content of that folder. Several tests
 * therefore run twice: the first run fills the cache, then the test changes the answers, the clock
 * or the file faults, and the second run shows what survived. The last test repeats the discovery
 * over real HTTP servers and the system clock.
 */
#include "update/engine/endpoints_discovery.h"

#include "update/net/http_client_source.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "publish/signing_key.h"
#include "testing/faulty_file_operations.h"
#include "testing/http_test_server.h"
#include "testing/memory_streams.h"
#include "testing/peak_memory.h"
#include "testing/temp_dir.h"

namespace wn6::update {
namespace {

using publish::SigningKey;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::TempDir;

// Serves documents from memory, answers a status or stalls per address, and records what
// was asked for.
class FakeSource : public net::IHttpSource {
 public:
  // OpenRead looks at stall first, then status, then body, so a body given along with a status is
  // never served.
  struct Answer {
    std::string body;
    std::optional<int> status;  // refused with this status
    bool stall = false;         // never answers until stopped
  };

  void Set(const std::string& uri, Answer answer) {
    std::lock_guard lock(mutex_);
    answers_[uri] = std::move(answer);
  }

  // Forgets the recorded requests together with the answers. Until something is set again every
  // address gives 404, and Requests() covers later runs alone.
  void Clear() {
    std::lock_guard lock(mutex_);
    answers_.clear();
    requests_.clear();
  }

  std::vector<std::string> Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // The byte range is ignored and the whole body is served. An address nobody set is refused with
  // 404, which is how a test gets an origin without a list.
  std::unique_ptr<ReadStream> OpenRead(const Uri& uri, std::optional<net::ByteRange>,
                                       std::stop_token token) override {
    // Copied out so that mutex_ is free again before a stall begins; a stalled probe holding it
    // would block the other probes and spoil the timeout tests.
    Answer answer;
    {
      std::lock_guard lock(mutex_);
      // Recorded before the lookup, so requests that end in 404 are listed too.
      requests_.push_back(uri.ToString());
      const auto it = answers_.find(uri.ToString());
      if (it == answers_.end()) throw net::HttpSourceException(uri.Host() + ": HTTP 404", 404);
      answer = it->second;
    }
    if (answer.stall) {
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock lock(m);
      // The predicate is never true and nobody notifies, so a stop request is the one way out.
      // With a token that cannot be stopped this would wait forever.
      cv.wait(lock, token, [] { return false; });
      throw OperationCanceled();
    }
    if (answer.status) {
      throw net::HttpSourceException(uri.Host() + ": HTTP " + std::to_string(*answer.status),
                                     *answer.status);
    }
    return std::make_unique<testing::MemoryReadStream>(answer.body);
  }

 private:
  mutable std::mutex mutex_;  // guards answers_ and requests_: probes run in parallel
  std::map<std::string, Answer> answers_;
  std::vector<std::string> requests_;
};

class DiscoveryTest : public ::testing::Test {
 protected:
  // The extra text is spliced in just before the closing brace, so it must start with its own
  // comma, as in ,"relays":["r"].
  std::string List(std::int64_t version, const std::string& expires = "2027-06-01T00:00:00Z",
                   const std::string& extra = "") {
    return R"({"schema":"hwn6-endpoints/v1","version":)" + std::to_string(version) +
           R"(,"published_utc":"2026-11-01T00:00:00Z","expires_utc":")" + expires +
           R"(","channel_origins":[{"base":"https://mirror.example/","kind":"mirror"}])" + extra +
           "}";
  }

  // Publishes a signed list at an origin.
  void Serve(const std::string& origin, const std::string& json,
             const SigningKey* signer = nullptr) {
    // The path is appended as it stands, so the origin must end in a slash. The signature covers
    // exactly these bytes; serving other JSON without signing it anew would give bad-sig. A null
    // signer means key_, the key that Run trusts by default.
    source_.Set(origin + "endpoints/endpoints.json", {json});
    source_.Set(origin + "endpoints/endpoints.sig",
                {(signer ? signer : &key_)->SignatureFile(json)});
  }

  std::optional<VerifiedEndpoints> Run(std::vector<std::string> extra = {},
                                       std::stop_token token = {}) {
    // The built-in origins are replaced by two example hosts, and a test that serves nothing at
    // one of them sees it answer 404. The parallel limit keeps its default.
    EndpointsDiscoveryOptions options;
    options.builtin_origins = {Uri::Parse("https://a.example/"),
                               Uri::Parse("https://b.example/launcher/")};
    options.key_pem = key_pem_.value_or(key_.PublicPem());
    // Long enough for answers from memory, short enough that a stalled origin costs a test about a
    // fifth of a second.
    options.probe_timeout = std::chrono::milliseconds(200);
    options.file_operations = file_operations_;
    EndpointsDiscovery discovery(
        source_, cache_.path(),
        [this](const std::string& line) {
          // Probes log from several threads at once, and push_back on a shared vector needs the
          // lock.
          std::lock_guard lock(log_mutex_);
          log_.push_back(line);
        },
        [this] { return now_; }, options);
    std::vector<Uri> origins;
    for (const auto& e : extra) origins.push_back(Uri::Parse(e));
    return discovery.Discover(origins, token);
  }

  std::string Floor() const {
    return testing::ReadFile(cache_.path() / "hWN6Launcher.endpoints.floor");
  }
  // Tells a replaced file from an untouched one: a rename over the old name brings in the inode of
  // the temporary file, while a file left alone keeps its number.
  ino_t JsonInode() const {
    struct stat st {};
    ::stat((cache_.path() / "hWN6Launcher.endpoints.json").c_str(), &st);
    return st.st_ino;
  }

  SigningKey key_ = SigningKey::Generate();
  std::optional<std::string> key_pem_;  // the key the discovery trusts, when not key_'s own
  FakeSource source_;
  IFileOperations* file_operations_ = nullptr;
  TempDir cache_;
  // Lies between the publishing date and the default expiry that List writes, so a plain List is
  // current unless a test moves this clock.
  UtcTime now_ = ParseIso8601("2026-12-21T00:00:00Z")->utc;
  // Guards log_ while a discovery runs; the test reads it after the run.
  std::mutex log_mutex_;
  std::vector<std::string> log_;
};

TEST_F(DiscoveryTest, FreshListIsUsedAndCached) {
  Serve("https://a.example/", List(3));
  const auto found = Run();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->doc->version, 3);
  EXPECT_EQ(found->source, "a.example");
  EXPECT_EQ(Floor(), "3");
  EXPECT_EQ(testing::ReadFile(cache_.path() / "hWN6Launcher.endpoints.json"), List(3));
  EXPECT_THAT(log_, Contains("endpoints probe a.example: ok v3"));
  EXPECT_THAT(log_, Contains("endpoints probe b.example/launcher: unreachable (404)"));
  EXPECT_THAT(log_, Contains("endpoints: using v3 from a.example"));
  // The temporary twin must be gone once it has been renamed to the final name.
  EXPECT_FALSE(std::filesystem::exists(cache_.path() / "hWN6Launcher.endpoints.json.tmp"));
}

// The key is imported while the probes run: one that cannot be imported still ends the
// discovery with its error, and nothing it could not check is used or cached.
TEST_F(DiscoveryTest, AKeyThatCannotBeImportedEndsTheDiscovery) {
  Serve("https://a.example/", List(3));
  key_pem_ = "not a key";
  EXPECT_THROW(Run(), CryptographicException);
  EXPECT_FALSE(std::filesystem::exists(cache_.path() / "hWN6Launcher.endpoints.json"));
  EXPECT_THAT(log_, Not(Contains("endpoints probe a.example: ok v3")));
}

TEST_F(DiscoveryTest, ACacheThatCannotBeWrittenIsLoggedAndTheListStillUsed) {
  testing::FaultyFileOperations faults;
  // Every rename onto the list's name fails, so saving breaks after the temporary file has been
  // written. The test then expects that file to be removed as well.
  faults.Fail(testing::FileCall::Rename, EBUSY, testing::FaultyFileOperations::kAlways,
              "hWN6Launcher.endpoints.json");
  file_operations_ = &faults;
  Serve("https://a.example/", List(3));
  const auto found = Run();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->doc->version, 3);
  const std::filesystem::path json = cache_.path() / "hWN6Launcher.endpoints.json";
  EXPECT_THAT(log_, Contains("endpoints cache: not saved (cannot replace '" + json.string() +
                             "': Device or resource busy)"));
  EXPECT_FALSE(std::filesystem::exists(json));
  EXPECT_FALSE(std::filesystem::exists(json.string() + ".tmp"));
}

// The list and its signature are one pair: a disk that fills up after the new list is
// written must not leave it beside the old signature, which no start could verify.
TEST_F(DiscoveryTest, AFullDiskWhileCachingKeepsTheOldPairWhole) {
  Serve("https://a.example/", List(3));
  ASSERT_TRUE(Run());
  const std::string old_json = testing::ReadFile(cache_.path() / "hWN6Launcher.endpoints.json");
  testing::FaultyFileOperations faults;
  // The fault hits the signature and not the list, so a save that put the new list in place before
  // writing the signature would be caught here.
  faults.Fail(testing::FileCall::Write, ENOSPC, testing::FaultyFileOperations::kAlways,
              "hWN6Launcher.endpoints.sig");
  file_operations_ = &faults;
  Serve("https://a.example/", List(4));
  const auto found = Run();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->doc->version, 4);
  EXPECT_EQ(testing::ReadFile(cache_.path() / "hWN6Launcher.endpoints.json"), old_json);

  // With the faults off and the source empty, the cache is the one place a list can come from.
  // Version 3 is found only if the list and signature on disk still match each other.
  file_operations_ = nullptr;
  source_.Clear();
  log_.clear();
  const auto cached = Run();
  ASSERT_TRUE(cached) << ::testing::PrintToString(log_);
  EXPECT_EQ(cached->source, "cache");
  EXPECT_EQ(cached->doc->version, 3);
  for (const char* twin : {"hWN6Launcher.endpoints.json.tmp", "hWN6Launcher.endpoints.sig.tmp"}) {
    EXPECT_FALSE(std::filesystem::exists(cache_.path() / twin)) << twin;
  }
}

TEST_F(DiscoveryTest, ReplayedOlderListLosesToTheCache) {
  Serve("https://a.example/", List(3));
  ASSERT_TRUE(Run());
  // This list is properly signed and not expired; what refuses it is the floor of 3 that the first
  // run stored.
  Serve("https://a.example/", List(2));
  log_.clear();
  const auto found = Run();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->doc->version, 3);
  EXPECT_EQ(found->source, "cache");
  EXPECT_THAT(log_, Contains("endpoints probe a.example: replay (v2 < floor v3)"));
  EXPECT_THAT(log_, Contains("endpoints: using v3 from cache"));
}

// Gives each of five origins a different defect, so that each log line can be tied to one cause.
TEST_F(DiscoveryTest, OutcomesOfBadAnswers) {
  const SigningKey other = SigningKey::Generate();
  Serve("https://a.example/", List(4), &other);
  // Midnight at +09:00 is 2026-12-19T15:00:00Z, before the clock's 2026-12-21. The expected log
  // line shows 2026-12-20, the date as written in the list and not the UTC one.
  Serve("https://b.example/launcher/", List(4, "2026-12-20T00:00:00+09:00"));
  // Signed with the right key, so it passes the signature check and fails on its schema.
  Serve("https://c.example/", "{\"schema\":\"x\"}");
  // One byte above the 65536 limit. No signature is set, since the size alone must end this probe.
  source_.Set("https://d.example/endpoints/endpoints.json", {std::string(65537, ' ')});
  source_.Set("https://e.example/endpoints/endpoints.json", {"{}", 503});
  EXPECT_FALSE(Run({"https://c.example", "https://d.example/", "https://e.example/"}));
  EXPECT_THAT(log_, Contains("endpoints probe a.example: bad-sig"));
  EXPECT_THAT(log_, Contains("endpoints probe b.example/launcher: expired (v4, 2026-12-20)"));
  EXPECT_THAT(log_,
              Contains("endpoints probe c.example: bad-doc (unknown endpoint list schema 'x')"));
  EXPECT_THAT(log_,
              Contains("endpoints probe d.example: unreachable "
                       "(https://d.example/endpoints/endpoints.json is larger than 65536 bytes)"));
  EXPECT_THAT(log_, Contains("endpoints probe e.example: unreachable (503)"));
  EXPECT_THAT(log_, Contains("endpoints: no signed list found; compiled defaults"));
  EXPECT_FALSE(std::filesystem::exists(cache_.path() / "hWN6Launcher.endpoints.json"));
}

TEST_F(DiscoveryTest, ExactlyTheLimitIsAccepted) {
  std::string json = List(2);
  // The padding member costs 9 bytes besides its x's: 8 for ,"pad":" and 1 for the closing quote.
  // A list of 200 bytes would get 65536 - 200 - 9 = 65327 x's, and 200 + 9 + 65327 is the limit
  // again.
  json.insert(json.size() - 1, ",\"pad\":\"" + std::string(65536 - json.size() - 9, 'x') + "\"");
  ASSERT_EQ(json.size(), 65536u);
  Serve("https://a.example/", json);
  EXPECT_TRUE(Run());
}

TEST_F(DiscoveryTest, SlowOriginIsCutWhileOthersAnswer) {
  // The probe's own 200 ms bound ends this stall. That counts as an unreachable origin and is
  // logged, and the discovery goes on with the others.
  source_.Set("https://a.example/endpoints/endpoints.json", {"", std::nullopt, true});
  Serve("https://b.example/launcher/", List(6));
  const auto found = Run();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->doc->version, 6);
  EXPECT_THAT(log_,
              Contains("endpoints probe a.example: unreachable (The operation was canceled.)"));
}

TEST_F(DiscoveryTest, CallerCancellationPropagates) {
  source_.Set("https://a.example/endpoints/endpoints.json", {"", std::nullopt, true});
  std::stop_source stop;
  // Stops after 20 ms, well before the 200 ms probe bound; otherwise the probe would time out
  // first and Run would return without throwing. Declared after the stop source, the thread is
  // joined before the source it refers to is destroyed.
  std::jthread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop.request_stop();
  });
  EXPECT_THROW(Run({}, stop.get_token()), OperationCanceled);
}

TEST_F(DiscoveryTest, FloorOnlyRises) {
  Serve("https://a.example/", List(3));
  ASSERT_TRUE(Run());
  Serve("https://a.example/", List(5));
  ASSERT_EQ(Run()->doc->version, 5);
  EXPECT_EQ(Floor(), "5");
  // Even with the cached list gone, an older list stays refused.
  std::filesystem::remove(cache_.path() / "hWN6Launcher.endpoints.json");
  Serve("https://a.example/", List(4));
  log_.clear();
  // Version 4 is below the floor of 5 and the cached list is gone, so nothing is left to use.
  EXPECT_FALSE(Run());
  EXPECT_THAT(log_, Contains("endpoints probe a.example: replay (v4 < floor v5)"));
  EXPECT_EQ(Floor(), "5");
}

TEST_F(DiscoveryTest, CacheServesWhenEveryOriginFails) {
  Serve("https://a.example/", List(3));
  ASSERT_TRUE(Run());
  // The first run had no cached list to name the mirror, so a request to it can come only from the
  // second run, which reads the cache.
  source_.Clear();
  const auto found = Run();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->source, "cache");
  // Its mirror was probed too.
  EXPECT_THAT(source_.Requests(), Contains("https://mirror.example/endpoints/endpoints.json"));
}

TEST_F(DiscoveryTest, ExpiredCacheIsRefused) {
  Serve("https://a.example/", List(3, "2027-01-01T00:00:00Z"));
  ASSERT_TRUE(Run());
  source_.Clear();
  // Exactly the expiry time: a list is already expired at that instant, not just after it.
  now_ = ParseIso8601("2027-01-01T00:00:00Z")->utc;
  log_.clear();
  EXPECT_FALSE(Run());
  EXPECT_THAT(log_, Contains("endpoints cache: expired (v3, 2027-01-01)"));
}

TEST_F(DiscoveryTest, IdenticalBytesAreNotRewrittenButANewerCopyOfTheSameVersionIs) {
  Serve("https://a.example/", List(5));
  ASSERT_TRUE(Run());
  const ino_t first = JsonInode();
  ASSERT_TRUE(Run());
  // A save goes through a rename and would have changed the inode, so an equal number shows that
  // the list was not written again.
  EXPECT_EQ(JsonInode(), first);
  // Same version, other bytes. Version 5 is not below the floor of 5, so this is no replay, and at
  // equal versions the origin's copy is preferred to the cached one.
  const std::string changed = List(5, "2027-06-01T00:00:00Z", ",\"relays\":[\"r\"]");
  Serve("https://a.example/", changed);
  const auto found = Run();
  EXPECT_EQ(found->source, "a.example");
  EXPECT_EQ(testing::ReadFile(cache_.path() / "hWN6Launcher.endpoints.json"), changed);
  EXPECT_EQ(Floor(), "5");
}

TEST_F(DiscoveryTest, RetiredBuiltInOriginIsSkippedButExtraOriginsAreNot) {
  // The retired host is written with spaces and in capitals, and must still match b.example.
  Serve("https://a.example/",
        List(3, "2027-06-01T00:00:00Z", ",\"retired_hosts\":[\" B.EXAMPLE \"]"));
  ASSERT_TRUE(Run());
  // The first run had no cached list yet and so did ask b.example/launcher. Dropping its requests
  // keeps them out of the check that the retired origin is skipped.
  source_.Clear();
  // Every spelling of one folder is probed once.
  Run({"https://b.example/other", "https://b.example/other/", "https://b.example/other#top"});
  const auto requests = source_.Requests();
  EXPECT_THAT(requests, Not(Contains("https://b.example/launcher/endpoints/endpoints.json")));
  EXPECT_EQ(std::count(requests.begin(), requests.end(),
                       "https://b.example/other/endpoints/endpoints.json"),
            1);
}

TEST_F(DiscoveryTest, OriginsWithAQueryAreProbedBelowTheirPath) {
  // A signed list may name a mirror with a query: it is accepted, and the next discovery asks
  // that mirror below its path, as it asks an extra origin with a query.
  const auto with_query_mirror = [this](std::int64_t version) {
    std::string json = List(version);
    const std::string plain = "https://mirror.example/";
    // Rewrites the mirror address in the finished text, before Serve signs it, so the signature
    // fits the changed list.
    return json.replace(json.find(plain), plain.size(), "https://mirror.example/x?key=1");
  };
  Serve("https://a.example/", with_query_mirror(3));
  ASSERT_TRUE(Run());
  EXPECT_THAT(log_, Contains("endpoints probe a.example: ok v3"));

  source_.Clear();
  log_.clear();
  // Served below /x/ without the query, which is where the probe has to look for it.
  Serve("https://mirror.example/x/", with_query_mirror(4));
  Serve("https://c.example/other/", with_query_mirror(5));
  const auto found = Run({"https://c.example/other?key=1"});
  EXPECT_THAT(log_, Contains("endpoints probe mirror.example/x: ok v4"));
  ASSERT_TRUE(found);
  // Versions 3 from the cache, 4 from the mirror and 5 from here compete, and the highest wins.
  // The label leaves out the query.
  EXPECT_EQ(found->source, "c.example/other");
  EXPECT_THAT(source_.Requests(), Contains("https://c.example/other/endpoints/endpoints.sig"));
}

TEST_F(DiscoveryTest, FloorThatIsNotANumberCountsAsZero) {
  testing::WriteFile(cache_.path() / "hWN6Launcher.endpoints.floor", "seven");
  Serve("https://a.example/", List(2));
  ASSERT_TRUE(Run());
  EXPECT_EQ(Floor(), "2");
}

TEST_F(DiscoveryTest, FloorFileForms) {
  // One decimal number with an optional sign is accepted, with white space around it or a byte
  // order mark before it. Anything else counts as 0, and so does a number that does not fit:
  // INT64_MAX is kept, one more gives 0. The byte order mark is a literal of its own because its
  // last hex escape would otherwise take in the digits of 12.
  struct Case {
    std::string text;
    std::int64_t floor;
  } cases[] = {
      {"7", 7},
      {" 7\r\n", 7},
      {"+7", 7},
      {"-3", -3},
      {"\xEF\xBB\xBF"
       "12",
       12},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", 0},
      {"+-7", 0},
      {"--7", 0},
      {"7 7", 0},
      {"0x10", 0},
      {"", 0},
  };
  // Reading the floor needs neither log nor clock, so both are null here.
  const EndpointsDiscovery discovery(source_, cache_.path(), nullptr, nullptr);
  for (const auto& c : cases) {
    testing::WriteFile(cache_.path() / "hWN6Launcher.endpoints.floor", c.text);
    EXPECT_EQ(discovery.ReadFloor(), c.floor) << c.text;
  }
}

TEST_F(DiscoveryTest, OversizedCacheFilesAreNotReadWhole) {
  Serve("https://a.example/", List(3));
  ASSERT_TRUE(Run());
  EndpointsDiscoveryOptions options;
  options.key_pem = key_.PublicPem();
  const EndpointsDiscovery discovery(
      source_, cache_.path(), nullptr, [this] { return now_; }, options);
  // Shows that the cache loads while its files are whole, so the refusals below come from their
  // size.
  ASSERT_TRUE(discovery.LoadCache());
  ASSERT_EQ(discovery.ReadFloor(), 3);
  struct Case {
    const char* file;
    std::int64_t size;
  } cases[] = {
      {"hWN6Launcher.endpoints.json", EndpointsDiscovery::kJsonLimit + 1},
      {"hWN6Launcher.endpoints.json", std::int64_t{1} << 30},
      {"hWN6Launcher.endpoints.sig", EndpointsDiscovery::kSigLimit + 1},
      {"hWN6Launcher.endpoints.floor", std::int64_t{1} << 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ", " + std::to_string(c.size) + " bytes");
    const std::filesystem::path path = cache_.path() / c.file;
    // Put back at the end of the round, so that each case starts from a valid cache with one file
    // spoiled.
    const std::string kept = testing::ReadFile(path);
    ASSERT_EQ(::truncate(path.c_str(), c.size), 0);  // sparse beyond the real bytes
    testing::ResetPeakMemory();
    const std::int64_t before = testing::PeakMemory();

    if (std::string_view(c.file).ends_with(".floor")) {
      EXPECT_EQ(discovery.ReadFloor(), 0);
    } else {
      EXPECT_FALSE(discovery.LoadCache());
    }

    // The bound is 16,777,216, while the largest files here are 1,073,741,824 bytes long; reading
    // one whole would go far beyond it.
    EXPECT_LT(testing::PeakMemory() - before, 16 << 20);
    testing::WriteFile(path, kept);
  }
}

TEST_F(DiscoveryTest, ManyOriginsAreProbedAFewAtATime) {
  std::vector<std::string> extra;
  for (int i = 0; i < 200; ++i) extra.push_back("https://o" + std::to_string(i) + ".example/");
  // The single list sits at the last of 200 extra origins. With the two built-in ones there are
  // 202 to probe, 16 at a time by default, so the discovery has to work through the whole queue to
  // find it.
  Serve("https://o199.example/", List(9));
  const auto found = Run(extra);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->source, "o199.example");
}

}  // namespace
}  // namespace wn6::update

namespace wn6::update {
namespace {

// The same discovery over real HTTP: a good origin, a slow one and one without a list.
TEST(DiscoveryOverHttpTest, ProbesRealServersAtOnce) {
  const SigningKey key = SigningKey::Generate();
  // Expires in 2099 because this test passes a null clock, which means the system's real time.
  const std::string json =
      R"({"schema":"hwn6-endpoints/v1","version":7,"published_utc":"2026-11-01T00:00:00Z",)"
      R"("expires_utc":"2099-01-01T00:00:00Z"})";
  testing::HttpTestServer good, slow, missing;
  good.SetBody("/endpoints/endpoints.json", json);
  good.SetBody("/endpoints/endpoints.sig", key.SignatureFile(json));
  slow.SetBody("/endpoints/endpoints.json", json);
  // A delay of 3 s against a probe bound of 300 ms, so this origin is cut off before its headers
  // arrive.
  slow.SetFault("/endpoints/endpoints.json", {.header_delay = std::chrono::seconds(3)});

  net::HttpClientSource source("hWN6Launcher/1.0.0");
  TempDir cache;
  std::mutex mutex;
  std::vector<std::string> log;
  // No built-in origins are set, so the three local servers are the only ones probed.
  EndpointsDiscoveryOptions options;
  options.key_pem = key.PublicPem();
  options.probe_timeout = std::chrono::milliseconds(300);
  EndpointsDiscovery discovery(
      source, cache.path(),
      [&](const std::string& line) {
        std::lock_guard lock(mutex);
        log.push_back(line);
      },
      nullptr, options);
  const auto found = discovery.Discover({slow.BaseUrl(), good.BaseUrl(), missing.BaseUrl()}, {});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->doc->version, 7);
  // The label has no port, so all three servers share it. The log lines below are told apart by
  // their outcome, and the version shows that the good server was used.
  EXPECT_EQ(found->source, "127.0.0.1");
  EXPECT_THAT(log,
              Contains("endpoints probe 127.0.0.1: unreachable (The operation was canceled.)"));
  EXPECT_THAT(log, Contains("endpoints probe 127.0.0.1: unreachable (404)"));
  EXPECT_EQ(testing::ReadFile(cache.path() / "hWN6Launcher.endpoints.floor"), "7");
}

}  // namespace
}  // namespace wn6::update
