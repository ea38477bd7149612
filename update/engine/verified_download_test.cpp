/*
 * Runs DownloadVerified against a test HTTP server and a temporary folder, checking what ends up
 * at the destination, what is left at the temporary twin's name and how many requests were made.
 * Request describes the expected bytes while each test decides what the server really sends, so
 * the two can be made to disagree. Failure turns an UpdateException into text, which lets success
 * and error cases share one comparison.
 */
#include "update/engine/verified_download.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <thread>

#include "testing/faulty_file_operations.h"
#include "testing/http_test_server.h"
#include "testing/temp_dir.h"
#include "update/crypto/sha256.h"
#include "update/net/http_client_source.h"

namespace wn6::update {
namespace {

using testing::HttpTestServer;

class VerifiedDownloadTest : public ::testing::Test {
 protected:
  // Size and hash come from the given bytes, not from what is served. The release path is fixed,
  // so a test must serve its body at that path below the mirror's base URL or change
  // relative_path.
  VerifiedDownloadRequest Request(const std::string& bytes) {
    return {"addons/gfx/a/d3d9.dll", static_cast<std::int64_t>(bytes.size()), Sha256Hex(bytes),
            dir_ / "d3d9.dll", "gfx"};
  }

  // Returns "" on success. Exceptions other than UpdateException pass through and fail the test.
  // The one-millisecond retry step keeps tests with a failing replace short, and the empty token
  // can never request a stop.
  std::string Failure(const std::vector<Uri>& bases, const VerifiedDownloadRequest& request,
                      IFileOperations& operations = SystemFileOperations()) {
    try {
      DownloadVerified(source_, bases, request, {}, operations, std::chrono::milliseconds(1));
    } catch (const UpdateException& e) {
      return "kind " + std::to_string(static_cast<int>(e.Kind())) + ": " + e.Message();
    }
    return "";
  }

  // More than three times the 65536-byte copy buffer, so a full download needs at least four
  // passes of the copy loop.
  const std::string content_ = testing::PatternBytes(0, 200000);
  HttpTestServer server_;
  net::HttpClientSource source_{"hWN6Launcher"};
  testing::TempDir dir_;
};

// Nothing is set up under /a/, so the first mirror fails and the loop has to go on to /b/.
TEST_F(VerifiedDownloadTest, NextMirrorAfterA404) {
  server_.SetBody("/b/addons/gfx/a/d3d9.dll", content_);
  DownloadVerified(source_, {server_.Url("/a/"), server_.Url("/b/")}, Request(content_), {});
  EXPECT_EQ(testing::ReadFile(dir_ / "d3d9.dll"), content_);
  EXPECT_FALSE(std::filesystem::exists(VerifiedDownloadTemporary(dir_ / "d3d9.dll")));
}

TEST_F(VerifiedDownloadTest, PathsAreEscapedIntoTheMirrorsUrl) {
  // Release paths may hold blanks, "#", "%" and letters beyond ASCII; each names a file,
  // never a fragment or an escape of its own.
  struct Case {
    // The raw release path, also used as the file name on disk. A "%20" in it has to be sent as
    // "%2520", or the mirror would decode it to a blank and look for another file.
    std::string path;
    std::string target;  // what the mirror is asked for
  } cases[] = {
      {"addons/my addon/d3d9.dll", "/m/addons/my%20addon/d3d9.dll"},
      {"addons/a#1.dll", "/m/addons/a%231.dll"},
      {"addons/100%20.dll", "/m/addons/100%2520.dll"},
      {"addons/caf\xc3\xa9.dll", "/m/addons/caf%C3%A9.dll"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::filesystem::path served = dir_ / "mirror" / "m" / c.path;
    testing::WriteFile(served, content_);
    server_.ServeFolder(dir_ / "mirror");
    // The server is shared by the cases, so requests are counted from here and not from zero.
    const std::size_t before = server_.RequestCount();
    auto request = Request(content_);
    request.relative_path = c.path;

    EXPECT_EQ(Failure({server_.Url("/m/")}, request), "");

    ASSERT_EQ(server_.RequestCount(), before + 1);
    EXPECT_EQ(server_.Requests().back().target, c.target);
    EXPECT_EQ(testing::ReadFile(dir_ / "d3d9.dll"), content_);
    // Removed so that the next case cannot pass on the file this one downloaded.
    std::filesystem::remove(dir_ / "d3d9.dll");
  }
}

// The order of the cases matters: the first one installs the file, and the two failing ones after
// it must leave that file in place. The last case serves the right number of bytes, so the hash
// alone rejects it.
TEST_F(VerifiedDownloadTest, SizeAndDigestDecide) {
  struct Case {
    std::string served;
    std::string failure;  // "" for success
  } cases[] = {
      {content_ + "x", ""},  // only the signed size is read
      {content_.substr(0, content_.size() - 1),
       "kind 0: gfx download failed: connection ended inside a file"},
      {std::string(content_.size(), 'z'),
       "kind 0: gfx download failed: gfx download does not match its signed hash"},
  };
  for (const auto& c : cases) {
    server_.SetBody("/m/addons/gfx/a/d3d9.dll", c.served);
    // The same mirror is listed twice, so a failing case goes through the cleanup of the twin
    // twice, and the message comes from the second attempt.
    EXPECT_EQ(Failure({server_.Url("/m/"), server_.Url("/m/")}, Request(content_)), c.failure);
    EXPECT_FALSE(std::filesystem::exists(VerifiedDownloadTemporary(dir_ / "d3d9.dll")));
  }
  EXPECT_EQ(testing::ReadFile(dir_ / "d3d9.dll"), content_);
}

// The path is checked ahead of the mirror loop, which is why the request count stays at zero.
TEST_F(VerifiedDownloadTest, BadPathIsRefusedBeforeAnyRequest) {
  auto request = Request(content_);
  request.relative_path = "addons/../secret";
  EXPECT_EQ(Failure({server_.Url("/m/")}, request),
            "kind 2: bad path 'addons/../secret': dot segment");
  EXPECT_EQ(server_.RequestCount(), 0u);
}

// With a size of 0 the copy loop ends without a write, yet opening the twin has already created
// it, so an empty file is still moved into place.
TEST_F(VerifiedDownloadTest, EmptyFile) {
  server_.SetBody("/m/addons/gfx/a/d3d9.dll", "");
  DownloadVerified(source_, {server_.Url("/m/")}, Request(""), {});
  EXPECT_EQ(std::filesystem::file_size(dir_ / "d3d9.dll"), 0u);
}

TEST_F(VerifiedDownloadTest, ALocalFailureStillAsksEveryMirror) {
  // Each mirror is asked before the temporary file is made, and a local failure moves on
  // to the next mirror, which downloads the file again.
  struct Case {
    const char* name;
    std::filesystem::path destination;
    bool locked;
    const char* failure_start;
  };
  const Case cases[] = {
      {"destination cannot be replaced", dir_ / "d3d9.dll", true,
       "kind 0: gfx download failed: cannot replace"},
      {"temporary file cannot be created", dir_ / "missing" / "d3d9.dll", false,
       "kind 0: gfx download failed: cannot create"},
  };
  server_.SetBody("/m/addons/gfx/a/d3d9.dll", content_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The "missing" folder has to stay absent, because creating the twin inside it is the step
    // that must fail.
    if (std::filesystem::exists(c.destination.parent_path())) {
      testing::WriteFile(c.destination, "old");
    }
    testing::FaultyFileOperations faulty;
    // The rename fails after a complete, verified download, so this case also covers removing a
    // finished twin.
    if (c.locked) faulty.Fail(testing::FileCall::Rename, EBUSY);
    auto request = Request(content_);
    request.destination = c.destination;
    const std::size_t before = server_.RequestCount();

    const std::string failure = Failure({server_.Url("/m/"), server_.Url("/m/")}, request, faulty);

    EXPECT_TRUE(failure.starts_with(c.failure_start)) << failure;
    // One request for each of the two mirrors, since a local error does not end the loop.
    EXPECT_EQ(server_.RequestCount() - before, 2u);
    if (c.locked) {
      EXPECT_EQ(testing::ReadFile(c.destination), "old");
    }
    EXPECT_FALSE(std::filesystem::exists(VerifiedDownloadTemporary(c.destination)));
  }
}

TEST_F(VerifiedDownloadTest, ALinkOrAnEmptyFolderAtTheTemporaryNameIsClearedNeverFollowed) {
  // Left by a crash or another program, either would otherwise fail every later download of
  // this destination on every mirror.
  namespace fs = std::filesystem;
  server_.SetBody("/m/addons/gfx/a/d3d9.dll", content_);
  const fs::path temporary = VerifiedDownloadTemporary(dir_ / "d3d9.dll");
  testing::WriteFile(dir_ / "outside" / "victim", "precious");
  struct Case {
    const char* name;
    // Deferred as a function because both cases use the same name: the second can be planted only
    // once the first has been cleared.
    std::function<void()> plant;
  } cases[] = {
      {"link", [&] { fs::create_symlink(dir_ / "outside" / "victim", temporary); }},
      {"empty folder", [&] { fs::create_directory(temporary); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, the content check below could pass on the previous case's file.
    fs::remove(dir_ / "d3d9.dll");
    c.plant();
    EXPECT_EQ(Failure({server_.Url("/m/")}, Request(content_)), "");
    EXPECT_EQ(testing::ReadFile(dir_ / "d3d9.dll"), content_);
    // symlink_status examines the name itself, so even a link whose target is gone would count as
    // present.
    EXPECT_FALSE(fs::exists(fs::symlink_status(temporary)));
    EXPECT_EQ(testing::ReadFile(dir_ / "outside" / "victim"), "precious");
  }

  // A folder with something in it is not ours to empty: the download fails and names it.
  testing::WriteFile(temporary / "kept", "someone's");
  // rmdir refuses a folder that is not empty, so the leftover is not cleared and the error from
  // the original open is reported, not the one from rmdir.
  EXPECT_EQ(
      Failure({server_.Url("/m/"), server_.Url("/m/")}, Request(content_)),
      "kind 0: gfx download failed: cannot create '" + temporary.string() + "': Is a directory");
  EXPECT_EQ(testing::ReadFile(temporary / "kept"), "someone's");
  // Still the file from the last case above; two failed mirrors have not touched it.
  EXPECT_EQ(testing::ReadFile(dir_ / "d3d9.dll"), content_);
}

TEST_F(VerifiedDownloadTest, ProgramsGetTheirExecuteBits) {
  server_.SetBody("/m/addons/gfx/a/d3d9.dll", content_);
  auto request = Request(content_);
  request.executable = true;
  DownloadVerified(source_, {server_.Url("/m/")}, request, {});
  // The twin is created with at most 0644 and gets 0755 through fchmod, which ignores the umask;
  // the move then keeps that mode. The 0777 mask drops the file type bits from the comparison.
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "d3d9.dll").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST_F(VerifiedDownloadTest, TwoDownloadsOfOneDestinationTakeTurns) {
  server_.SetBody("/m/addons/gfx/a/d3d9.dll", content_);
  // Sending 20,000 bytes at a time splits the body into ten pieces, which gives the two downloads
  // time to overlap.
  server_.SetFault("/m/addons/gfx/a/d3d9.dll",
                   {.drip_interval = std::chrono::milliseconds(1), .drip_bytes = 20000});
  std::vector<std::exception_ptr> errors(2);
  {
    // The inner block joins both threads at its end, so errors is read only after they have
    // finished.
    std::vector<std::jthread> threads;
    for (int i = 0; i < 2; ++i) {
      // The index is captured by value, as the loop variable changes while the threads run. Each
      // thread writes its own element of a vector sized beforehand, so no lock is needed.
      threads.emplace_back([&, i] {
        // An exception that left the thread function would terminate the whole test program, so it
        // is stored and checked after the join.
        try {
          DownloadVerified(source_, {server_.Url("/m/")}, Request(content_), {});
        } catch (...) {
          errors[i] = std::current_exception();
        }
      });
    }
  }
  for (const auto& e : errors) EXPECT_FALSE(e) << MessageOf(e);
  EXPECT_EQ(testing::ReadFile(dir_ / "d3d9.dll"), content_);
}

TEST_F(VerifiedDownloadTest, CancellationLeavesTheDestinationAlone) {
  server_.SetBody("/m/addons/gfx/a/d3d9.dll", content_);
  // The body stalls after 1000 bytes, so the download cannot complete before the cancel arrives.
  server_.SetFault("/m/addons/gfx/a/d3d9.dll", {.stall_after = 1000});
  testing::WriteFile(dir_ / "d3d9.dll", "old");
  std::stop_source stop;
  // Cancel once the first mirror is in the middle of its body, however slow the machine.
  std::jthread canceller([&](std::stop_token done) {
    // Its own stop token ends the wait as well: if the download returns early, the jthread
    // destructor requests a stop and joins instead of hanging.
    while (!done.stop_requested() && server_.BodyBytesSent() < 1000) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop.request_stop();
  });
  EXPECT_THROW(DownloadVerified(source_, {server_.Url("/m/"), server_.Url("/m/")},
                                Request(content_), stop.get_token()),
               OperationCanceled);
  EXPECT_EQ(testing::ReadFile(dir_ / "d3d9.dll"), "old");
  // A second request would mean the cancel had been treated as a mirror failure and the next
  // mirror tried.
  EXPECT_EQ(server_.RequestCount(), 1u);
  // Nor is the part written before the cancel left beside it.
  EXPECT_FALSE(std::filesystem::exists(VerifiedDownloadTemporary(dir_ / "d3d9.dll")));
}

}  // namespace
}  // namespace wn6::update
