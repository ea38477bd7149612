// The client's frame: construction, the one-operation-at-a-time rule, the folder lock across
// clients and processes, cancellation, clean-up and progress.

#include "update/engine/update_client.h"
#include "update/engine/update_client_core.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <thread>

#include "testing/channel_fixture.h"
#include "testing/http_test_server.h"
#include "testing/lock_held_elsewhere.h"
#include "update/engine/default_origins.h"
#include "update/net/file_system_source.h"
#include "update/net/http_client_source.h"

namespace wn6::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CatchUpdateException;

// Starts each test from a published release with a single file, wn6.exe, on top of the folders,
// key and options that the base fixture provides.
class UpdateClientTest : public testing::ChannelFixture {
 protected:
  UpdateClientTest() { Publish({{.path = "wn6.exe", .bytes = "MZ"}}); }

  // Starts a folder operation on another thread that holds until `release` is counted down
  // or its token stops; returns once the body runs.
  std::future<void> StartHeldOperation(UpdateClient& client, std::latch& release,
                                       std::stop_token token = {}) {
    // Shared with the other thread because this function may return while set_value is still
    // finishing there; a promise on this stack could be destroyed too early. The client and the
    // latch are captured by reference, so the caller must keep both until the returned future is
    // done.
    auto running = std::make_shared<std::promise<void>>();
    std::future<void> started = running->get_future();
    std::future<void> done = std::async(std::launch::async, [&client, &release, running, token] {
      CoreOf(client).Run(
          [&](InstallFolder&, ProgressTracker&, const UpdateClientSettings&,
              std::stop_token operation) {
            // Signalled from inside the body, so once the wait below returns, the busy flag and
            // the folder lock are both held.
            running->set_value();
            // Polled rather than waited on: a blocking wait on the latch would not notice a stop
            // request. try_wait may also fail spuriously, which the loop absorbs.
            while (!release.try_wait()) {
              ThrowIfStopRequested(operation);
              std::this_thread::sleep_for(1ms);
            }
          },
          token);
    });
    started.wait();
    return done;
  }

  // Expected to exist while an operation holds the folder and to be gone afterwards; the tests
  // below check both.
  fs::path LockFile() const { return game_ / ".hwn6" / "lock"; }
};

TEST_F(UpdateClientTest, RequiredOptions) {
  struct Case {
    const char* name;
    std::function<void(UpdateClientSettings&)> change;
    const char* message;
  };
  const Case cases[] = {
      {"no root", [](UpdateClientSettings& s) { s.install_root = ""; }, "InstallRoot is required"},
      {"blank root", [](UpdateClientSettings& s) { s.install_root = " \t"; },
       "InstallRoot is required"},
      {"no mirror", [](UpdateClientSettings& s) { s.base_urls.clear(); },
       "at least one base URL is required"},
  };
  for (const Case& c : cases) {
    // Each case spoils a copy of its own, so the fixture's options stay valid for the next one.
    UpdateClientOptions options = options_;
    options.Edit(c.change);
    try {
      UpdateClient client(options);
      // Records the failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const ArgumentException& e) {
      EXPECT_EQ(e.Message(), c.message) << c.name;
    }
  }
}

TEST_F(UpdateClientTest, RequiredOptionsEmptiedAfterConstructionFailTheOperation) {
  // A blank root must never turn into the current folder, nor an empty list into a crash.
  UpdateClient client(options_);
  // Read after the client was built, so the list already ends in slashes. That matters when it is
  // put back, since it is the client's constructor that adds them.
  const std::vector<Uri> mirrors = options_.Snapshot().base_urls;
  options_.Edit([](UpdateClientSettings& s) { s.base_urls.clear(); });
  // RunOperation looks at the folder alone, so an empty mirror list has to be caught further along
  // the check.
  EXPECT_THROW(client.Check({}), ArgumentException);
  options_.Edit([&](UpdateClientSettings& s) {
    s.base_urls = mirrors;
    s.install_root = " ";
  });
  EXPECT_THROW(client.Check({}), ArgumentException);
  // Both failures came after the busy flag was taken; the release on the way out must have cleared
  // it.
  EXPECT_FALSE(client.IsBusy());
  options_.Edit([&](UpdateClientSettings& s) { s.install_root = game_.string(); });
  // The same client works again once its options are repaired; no failure is remembered.
  EXPECT_EQ(client.Check({}).pointer.release_id, "r1");
}

TEST_F(UpdateClientTest, BaseUrlsBecomeFoldersAndChooseTheSource) {
  struct Case {
    std::vector<std::string> urls;
    std::vector<std::string> normalised;
    bool file_source;
  };
  // The third case mixes both kinds: one https mirror is enough to select the HTTP source for the
  // list.
  const Case cases[] = {
      {{"file:///srv/mirror"}, {"file:///srv/mirror/"}, true},
      {{"file:///srv/a/", "file:///srv/b"}, {"file:///srv/a/", "file:///srv/b/"}, true},
      {{"file:///srv/a", "https://cdn.example/x"},
       {"file:///srv/a/", "https://cdn.example/x/"},
       false},
      {{"https://cdn.example"}, {"https://cdn.example/"}, false},
  };
  for (const Case& c : cases) {
    UpdateClientOptions options = options_;
    options.Edit([&](UpdateClientSettings& s) {
      s.base_urls.clear();
      for (const std::string& u : c.urls) s.base_urls.push_back(Uri::Parse(u));
    });
    UpdateClient client(options);
    std::vector<std::string> texts;
    // Read back from the options, since the client writes the folder form into the object it was
    // given.
    for (const Uri& u : options.Snapshot().base_urls) texts.push_back(u.ToString());
    EXPECT_EQ(texts, c.normalised);
    // The concrete type behind the interface tells which source was built. Both casts are checked,
    // so some third type would fail as well.
    EXPECT_EQ(dynamic_cast<net::FileSystemSource*>(&CoreOf(client).Source()) != nullptr,
              c.file_source);
    EXPECT_EQ(dynamic_cast<net::HttpClientSource*>(&CoreOf(client).Source()) != nullptr,
              !c.file_source);
  }
  // Nothing a client does reaches the compiled list.
  EXPECT_EQ(UpdateClientOptions().Snapshot().base_urls, DefaultBaseUrls());
}

TEST_F(UpdateClientTest, BaseUrlsWithAQueryOrAFragment) {
  // The "/" goes at the end of the path, where relative documents resolve, and a query stays
  // behind it; a fragment never reaches a server and is dropped.
  const std::string mirror = Uri::FromLocalPath(mirror_).ToString();
  struct Case {
    std::string url;
    std::string folder;
  };
  // For "x?key=1#top" the fragment goes first and the slash is put before the query, giving
  // "x/?key=1". A path that already ends in a slash gets no second one, and a URL without a path
  // gets "/".
  const Case cases[] = {
      {"https://cdn.example/x", "https://cdn.example/x/"},
      {"https://cdn.example/x/", "https://cdn.example/x/"},
      {"https://cdn.example/x?key=1", "https://cdn.example/x/?key=1"},
      {"https://cdn.example/x#top", "https://cdn.example/x/"},
      {"https://cdn.example/x?key=1#top", "https://cdn.example/x/?key=1"},
      {"https://cdn.example/x/?key=1", "https://cdn.example/x/?key=1"},
      {"https://cdn.example?key=1", "https://cdn.example/?key=1"},
      {"https://cdn.example/x/#top", "https://cdn.example/x/"},
      {"https://cdn.example#top", "https://cdn.example/"},
      {"https://cdn.example/a:b#top", "https://cdn.example/a:b/"},
      {mirror + "#top", mirror + "/"},
  };
  for (const Case& c : cases) {
    UpdateClientOptions options = options_;
    options.Edit([&](UpdateClientSettings& s) { s.base_urls = {Uri::Parse(c.url)}; });
    UpdateClient client(options);
    EXPECT_EQ(options.Snapshot().base_urls.at(0).ToString(), c.folder) << c.url;
  }
  // The release documents are found below the mirror folder, not beside it.
  options_.Edit([&](UpdateClientSettings& s) { s.base_urls = {Uri::Parse(mirror + "#top")}; });
  UpdateClient client(options_);
  EXPECT_EQ(client.Check({}).pointer.release_id, "r1");
}

TEST_F(UpdateClientTest, AMirrorWithAQueryServesTheDocumentsBelowItsPath) {
  testing::HttpTestServer server;
  // Serves the parent of the mirror folder, so the mirror is reached under "/mirror" and a
  // document resolved beside it instead of below it would have a different path.
  server.ServeFolder(temp_.path());
  options_.Edit([&](UpdateClientSettings& s) { s.base_urls = {server.Url("/mirror?key=1")}; });
  UpdateClient client(options_);
  EXPECT_EQ(options_.Snapshot().base_urls.at(0), server.Url("/mirror/?key=1"));
  EXPECT_EQ(client.Check({}).pointer.release_id, "r1");
  const auto requests = server.Requests();
  ASSERT_FALSE(requests.empty());
  // Resolving a relative document replaces the last path segment and the query, so
  // "/mirror/?key=1" leads to a target without "key=1". Without the added slash, "mirror" itself
  // would have been replaced.
  EXPECT_EQ(requests[0].target, "/mirror/channels/live/release.json");
}

TEST_F(UpdateClientTest, AGivenSourceIsUsedAndOutlivesTheClient) {
  // Declared outside the inner block because the client keeps a plain pointer to it and does not
  // take ownership.
  net::FileSystemSource source;
  {
    UpdateClient client(options_, &source);
    EXPECT_EQ(&CoreOf(client).Source(), &source);
    EXPECT_EQ(client.Check({}).pointer.release_id, "r1");
  }
  const Uri pointer = Uri::FromLocalPath(mirror_ / "channels/live/release.json");
  // Reading through the source after the client is gone shows that the client did not destroy it.
  EXPECT_NE(source.OpenRead(pointer, std::nullopt, {}), nullptr);
}

TEST_F(UpdateClientTest, ASecondOperationOnABusyClientFailsAtOnce) {
  UpdateClient client(options_);
  std::latch release(1);
  std::future<void> running = StartHeldOperation(client, release);
  EXPECT_TRUE(client.IsBusy());

  // The refused call throws before it sets up its own release of the flag, so it cannot clear the
  // one held by the running operation.
  const UpdateException e = CatchUpdateException([&] { client.Check({}); });
  EXPECT_EQ(e.Kind(), UpdateErrorKind::Busy);
  EXPECT_EQ(e.Message(), "an operation is already running");
  EXPECT_TRUE(client.IsBusy());  // the flag stays with the running operation
  EXPECT_TRUE(fs::exists(LockFile()));

  release.count_down();
  // Rethrows whatever the held operation threw, so an interrupted body would fail the test here.
  running.get();  // undisturbed
  EXPECT_FALSE(client.IsBusy());
  EXPECT_FALSE(fs::exists(LockFile()));
  EXPECT_EQ(client.Check({}).pointer.release_id, "r1");
  // The finished check is also kept in the client, ready for a later call to take.
  EXPECT_EQ(client.RememberedCheck()->pointer.release_id, "r1");
}

TEST_F(UpdateClientTest, TwoClientsOnOneFolder) {
  UpdateClient first(options_);
  // Each client has a busy flag of its own, so these two meet at the folder's lock file. The error
  // kind is Busy in both situations; the message tells them apart.
  UpdateClient second(options_);
  std::latch release(1);
  std::future<void> running = StartHeldOperation(first, release);

  const UpdateException e = CatchUpdateException([&] { second.Check({}); });
  EXPECT_EQ(e.Kind(), UpdateErrorKind::Busy);
  EXPECT_EQ(e.Message(), "another launcher is already working on this game folder");
  // The second client had taken its own flag before the lock was refused and must give it back.
  EXPECT_FALSE(second.IsBusy());

  release.count_down();
  running.get();
  EXPECT_EQ(second.Check({}).pointer.release_id, "r1");
}

TEST_F(UpdateClientTest, TheLockHeldByAnotherProcess) {
  // No operation has run yet, so the lock file's folder has to be made by hand before the other
  // process can hold the file.
  fs::create_directories(LockFile().parent_path());
  testing::LockHeldElsewhere other(LockFile());

  UpdateClient client(options_);
  const UpdateException e = CatchUpdateException([&] { client.Check({}); });
  EXPECT_EQ(e.Kind(), UpdateErrorKind::Busy);
  EXPECT_EQ(e.Message(), "another launcher is already working on this game folder");
  EXPECT_FALSE(client.IsBusy());

  EXPECT_TRUE(other.Release());
  // The refusal leaves nothing behind: the same client succeeds as soon as the other process lets
  // go.
  EXPECT_EQ(client.Check({}).pointer.release_id, "r1");
}

TEST_F(UpdateClientTest, CancellationEndsTheOperationAndCleansUp) {
  UpdateClient client(options_);
  client.Cancel();  // nothing runs: no effect
  // Shows that the idle cancel was not saved up for this check. Its result is also the remembered
  // check that the end of the test looks for.
  EXPECT_EQ(client.Check({}).status, CheckStatus::NotInstalled);

  struct Case {
    const char* name;
    std::function<void(UpdateClient&, std::stop_source&)> stop;
  };
  const Case cases[] = {
      {"Cancel", [](UpdateClient& c, std::stop_source&) { c.Cancel(); }},
      {"caller's token", [](UpdateClient&, std::stop_source& s) { s.request_stop(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::stop_source caller;
    // Not counted down anywhere, so a stop request is the one way out of the held body.
    std::latch never(1);
    std::future<void> running = StartHeldOperation(client, never, caller.get_token());
    c.stop(client, caller);
    // The body's own stop check throws on the other thread, and the future hands that exception
    // over unchanged.
    EXPECT_THROW(running.get(), OperationCanceled);
    EXPECT_FALSE(client.IsBusy());
    EXPECT_FALSE(fs::exists(LockFile()));
  }

  // A token stopped before the start: the body never runs.
  std::stop_source stopped;
  stopped.request_stop();
  bool ran = false;
  // The stopped token reaches the operation as it links the two, and the check between taking the
  // lock and calling the body throws, so cleaning up after a held lock is covered too.
  EXPECT_THROW(CoreOf(client).Run([&](InstallFolder&, ProgressTracker&, const UpdateClientSettings&,
                                      std::stop_token) { ran = true; },
                                  stopped.get_token()),
               OperationCanceled);
  EXPECT_FALSE(ran);
  EXPECT_FALSE(client.IsBusy());
  // The remembered check survives failed operations.
  EXPECT_TRUE(client.RememberedCheck());
}

TEST_F(UpdateClientTest, DestroyingTheClientStopsItsOperationAndWaits) {
  auto client = std::make_unique<UpdateClient>(options_);
  std::latch never(1);
  std::atomic<bool> body_ended{false};
  std::promise<void> started;
  std::future<void> running = std::async(std::launch::async, [&] {
    CoreOf(*client).Run(
        [&](InstallFolder&, ProgressTracker&, const UpdateClientSettings&, std::stop_token token) {
          started.set_value();
          while (!token.stop_requested()) std::this_thread::sleep_for(1ms);
          std::this_thread::sleep_for(20ms);  // the destructor must still be waiting
          // Set well after the stop request, so a destructor that asked for the stop but did not
          // wait would return while this is still false.
          body_ended = true;
          ThrowIfStopRequested(token);
        },
        {});
  });
  // Once the body runs, the other thread has finished reading the unique_ptr, so resetting it on
  // this thread does not race with that read.
  started.get_future().wait();
  client.reset();
  EXPECT_TRUE(body_ended.load());
  // The result lives in the future, not in the client, so the cancellation can still be collected
  // after the client is gone.
  EXPECT_THROW(running.get(), OperationCanceled);
  EXPECT_FALSE(fs::exists(LockFile()));
}

TEST_F(UpdateClientTest, ProgressReachesTheReceiverAndTheHandlers) {
  UpdateClient client(options_);
  std::vector<UpdatePhase> seen;
  std::mutex mutex;
  const int id =
      client.AddProgressHandler([&](const UpdateClient& sender, const UpdateProgress& p) {
        EXPECT_EQ(&sender, &client);
        // Reports may arrive from another thread, so the list is guarded while it grows. It can be
        // read without the mutex after Check returns, because the operation's tracker has been
        // destroyed by then.
        std::lock_guard lock(mutex);
        seen.push_back(p.phase);
      });
  client.Check({});
  EXPECT_EQ(seen, (std::vector<UpdatePhase>{UpdatePhase::Checking, UpdatePhase::Verifying,
                                            UpdatePhase::Verifying, UpdatePhase::Done}));
  // The receiver from the options gets the same four reports as the handler: one Checking, two
  // Verifying, one Done.
  EXPECT_EQ(progress_.Reports().size(), 4u);

  client.RemoveProgressHandler(id);
  // A receiver changed while nothing runs takes effect at the next operation.
  testing::ProgressLog other;
  options_.Edit([&](UpdateClientSettings& s) { s.progress = other.Receiver(); });
  client.Check({});
  // Unchanged by the second check: the handler was removed, and the old receiver was replaced in
  // the options. The new receiver alone gets four more.
  EXPECT_EQ(seen.size(), 4u);
  EXPECT_EQ(progress_.Reports().size(), 4u);
  EXPECT_EQ(other.Reports().size(), 4u);
}

TEST_F(UpdateClientTest, OptionsChangedDuringAnOperationApplyToTheNextOne) {
  UpdateClient client(options_);
  std::latch started(1);
  std::latch release(1);
  std::atomic<int> parallelism_seen{0};
  std::future<void> running = std::async(std::launch::async, [&] {
    CoreOf(client).Run(
        [&](InstallFolder&, ProgressTracker&, const UpdateClientSettings& settings,
            std::stop_token) {
          started.count_down();
          release.wait();
          parallelism_seen = settings.download_parallelism;
        },
        {});
  });
  // The body runs, so the operation has taken its snapshot (the busy flag comes earlier).
  started.wait();
  // Falls between the operation's snapshot and its reading of the value, which the two latches
  // guarantee.
  options_.Edit([](UpdateClientSettings& s) { s.download_parallelism = 2; });
  release.count_down();
  running.get();
  // The operation still sees 6 from its own copy, although the options already say 2; the run
  // after it takes a new snapshot and gets 2.
  EXPECT_EQ(parallelism_seen.load(), 6);
  CoreOf(client).Run([&](InstallFolder&, ProgressTracker&, const UpdateClientSettings& settings,
                         std::stop_token) { parallelism_seen = settings.download_parallelism; },
                     {});
  EXPECT_EQ(parallelism_seen.load(), 2);
}

TEST_F(UpdateClientTest, LauncherKeyAndVersionGateReadTheCurrentOptions) {
  UpdateClient client(options_);
  ReleasePointer pointer;
  pointer.min_launcher_version = "1.0.1";
  EXPECT_FALSE(CoreOf(client).LauncherSatisfies(pointer));
  options_.Edit([](UpdateClientSettings& s) { s.launcher_version = SemVersion(1, 0, 1); });
  // Version 1.0.1 against a required 1.0.1 passes: the minimum is inclusive. The client was not
  // rebuilt, so the gate must have read the edited options.
  EXPECT_TRUE(CoreOf(client).LauncherSatisfies(pointer));

  const std::string document = "signed";
  EXPECT_TRUE(
      UpdateSigning::Verify(document, key_.SignatureFile(document), CoreOf(client).LauncherKey()));
  // Edit accepts any text; the key is parsed when it is asked for, so the error appears at the
  // next use.
  options_.Edit([](UpdateClientSettings& s) { s.launcher_key_pem = "not a key"; });
  EXPECT_THROW(CoreOf(client).LauncherKey(), CryptographicException);
  // A check needs the key before any request.
  EXPECT_THROW(client.Check({}), CryptographicException);
  EXPECT_FALSE(client.IsBusy());
}

}  // namespace
}  // namespace wn6::update
