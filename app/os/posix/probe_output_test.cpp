/*
 * Checks the line splitter on tables of chunks and the answer reader on real pipes. The test plays
 * the child itself, either by writing everything before the read or from a second thread that
 * writes or stops while ReadAnswer waits. As long as a write end stays open the reader sees no end
 * of output, so such a case can finish only by an answer, the deadline or a stop.
 */
#include "app/os/posix/probe_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "update/base/errors.h"
#include "update/base/unique_fd.h"

namespace wn6::app {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Gives each chunk to one Feed call, with a callback that never takes a line, so all of them are
// collected. The "<end>" mark tells a line that came from Finish from one that had its line end.
std::vector<std::string> Split(const std::vector<std::string>& chunks, std::size_t cap) {
  LineSplitter splitter(cap);
  std::vector<std::string> lines;
  for (const std::string& chunk : chunks) {
    splitter.Feed(chunk, [&](std::string_view line) {
      lines.emplace_back(line);
      return false;
    });
  }
  if (auto last = splitter.Finish()) lines.push_back("<end>" + *last);
  return lines;
}

TEST(LineSplitterTest, LinesEndAtLfOrCrLfAndOverlongOnesAreDropped) {
  struct Case {
    std::string name;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
  };
  // All cases run with a cap of 8. "12345678" with CR LF gathers 9 bytes, loses its CR and is
  // kept; "123456789" gathers 9 as well, has no CR to lose and is dropped.
  const std::vector<Case> cases = {
      {"LF and CR LF", {"a\nb\r\nc"}, {"a", "b", "<end>c"}},
      {"split anywhere, CR LF too", {"ab", "c\r", "\nd", "\n"}, {"abc", "d"}},
      {"a lone CR is no line end", {"a\rb\n"}, {"a\rb"}},
      {"empty lines", {"\n\r\n"}, {"", ""}},
      {"exactly the cap, with CR LF", {"12345678\r\n"}, {"12345678"}},
      {"one byte over the cap", {"123456789\nok\n"}, {"ok"}},
      {"over the cap across chunks", {"1234", "5678", "9abc", "def\nok\n"}, {"ok"}},
      {"an overlong last line", {"ok\n123456789"}, {"ok"}},
      {"a CR without LF is the last line's own", {"1234567\r"}, {"<end>1234567\r"}},
      {"and counts to its length", {"12345678\r"}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Split(c.chunks, 8), c.lines) << c.name;
}

TEST(LineSplitterTest, StopsAtTheLineTheCallerTakes) {
  LineSplitter splitter(100);
  std::vector<std::string> seen;
  EXPECT_TRUE(splitter.Feed("a\nb\nc\n", [&](std::string_view line) {
    seen.emplace_back(line);
    return line == "b";
  }));
  // "c" was in the same chunk but is missing, because Feed returns at the first line taken.
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
}

// Holds both ends of both pipes, so a test decides when the writer's side closes.
struct Pipes {
  update::UniqueFd out_read, out_write, err_read, err_write;

  Pipes() {
    int out[2];
    int err[2];
    // EXPECT, not ASSERT: a fatal assertion returns from its function, which a constructor does
    // not allow.
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    out_read.Reset(out[0]);
    out_write.Reset(out[1]);
    err_read.Reset(err[0]);
    err_write.Reset(err[1]);
  }
  void Out(const std::string& text) const {
    ASSERT_EQ(::write(out_write.Get(), text.data(), text.size()),
              static_cast<ssize_t>(text.size()));
  }
  AnswerPipes Read() const { return {.out = out_read.Get(), .err = err_read.Get()}; }
};

TEST(ReadAnswerTest, FirstMarkedLineOrTheEnd) {
  struct Case {
    std::string name;
    std::string output;
    // Whether the write end is closed before the read, which makes the difference between
    // OutputEnded and TimedOut when no answer is there.
    bool closed;
    AnswerEnd end;
    std::optional<QString> answer;
  };
  const std::vector<Case> cases = {
      {"answer after other lines", "noise\nHWN6GFX1 not marked\nHWN6GFX1|ok|a\r\nHWN6GFX1|x\n",
       false, AnswerEnd::Answered, QStringLiteral("ok|a")},
      {"an answer as the last line without its end", "HWN6GFX1|fail|x", true, AnswerEnd::Answered,
       QStringLiteral("fail|x")},
      {"UTF-8", "HWN6GFX1|ok|Radeon \xc3\xbc\n", false, AnswerEnd::Answered,
       QStringLiteral("ok|Radeon \u00fc")},
      {"an overlong marked line does not count",
       "HWN6GFX1|" + std::string(200, 'y') + "\nHWN6GFX1|fail|short\n", false, AnswerEnd::Answered,
       QStringLiteral("fail|short")},
      {"the end without an answer", "just talk\n", true, AnswerEnd::OutputEnded, std::nullopt},
      {"nothing yet", "", false, AnswerEnd::TimedOut, std::nullopt},
  };
  for (const Case& c : cases) {
    Pipes pipes;
    pipes.Out(c.output);
    if (c.closed) pipes.out_write.Reset();
    // The cap of 100 is what drops the marked line of 9 + 200 bytes. The 30 ms are waited out only
    // by the case that writes nothing and leaves the pipe open.
    const AnswerRead read = ReadAnswer(pipes.Read(), Clock::now() + 30ms, 100, {});
    EXPECT_EQ(read.end, c.end) << c.name;
    EXPECT_EQ(read.answer, c.answer) << c.name;
  }
}

// The answer is written only after the whole 1 MiB has gone into standard error, so getting it
// shows that the reader emptied that pipe while waiting on the other.
TEST(ReadAnswerTest, StandardErrorIsDrainedMeanwhile) {
  Pipes pipes;
  // More than a pipe holds: the writer finishes only when the reader drains it.
  std::jthread writer([&] {
    const std::string flood(1024 * 1024, 'e');
    std::size_t done = 0;
    while (done < flood.size()) {
      const ssize_t n = ::write(pipes.err_write.Get(), flood.data() + done, flood.size() - done);
      if (n <= 0) return;
      // A write to a pipe may take only part of the bytes, so the loop goes on from where the last
      // one stopped.
      done += static_cast<std::size_t>(n);
    }
    pipes.Out("HWN6GFX1|ok|after the flood\n");
  });
  const AnswerRead read = ReadAnswer(pipes.Read(), Clock::now() + 20s, 100, {});
  EXPECT_EQ(read.end, AnswerEnd::Answered);
  EXPECT_EQ(read.answer, QStringLiteral("ok|after the flood"));
}

TEST(ReadAnswerTest, EndlessOutputStillEndsAtTheDeadline) {
  Pipes pipes;
  // Never blocked on a full pipe, so the writer sees its stop.
  ::fcntl(pipes.out_write.Get(), F_SETFL, O_NONBLOCK);
  // Declared after the pipes, so the thread is stopped and joined before the descriptors it uses
  // are closed.
  std::jthread writer([&](std::stop_token token) {
    const std::string noise(4096, 'n');
    while (!token.stop_requested()) {
      // EAGAIN means the pipe is full, and the loop tries again. The noise has no LF, so it is one
      // endless line that passes the cap of 1000 with the first block.
      if (::write(pipes.out_write.Get(), noise.data(), noise.size()) < 0 && errno != EAGAIN) return;
    }
  });
  const AnswerRead read = ReadAnswer(pipes.Read(), Clock::now() + 50ms, 1000, {});
  EXPECT_EQ(read.end, AnswerEnd::TimedOut);
}

TEST(ReadAnswerTest, AStopEndsTheWaitAtOnce) {
  Pipes pipes;
  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
  });
  const auto started = Clock::now();
  EXPECT_THROW(ReadAnswer(pipes.Read(), started + 60s, 100, stop.get_token()),
               update::OperationCanceled);
  // The stop comes after about 20 ms and the deadline after 60 s, so anything below 30 s shows
  // that the stop ended the wait, with room for a slow machine.
  EXPECT_LT(Clock::now() - started, 30s);

  // The source stays stopped, so this call throws at the check before its first poll.
  EXPECT_THROW(ReadAnswer(pipes.Read(), Clock::now() + 60s, 100, stop.get_token()),
               update::OperationCanceled)
      << "already stopped";
}

}  // namespace
}  // namespace wn6::app
