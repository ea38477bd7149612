#include "app/os/posix/pipe_proof_channel.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

#include "update/base/errors.h"

namespace wn6::app {
namespace {

using update::UniqueFd;

// The launcher's channel over a fresh pipe, and the game's read end beside it.
struct ChannelPipe {
  ChannelPipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    game.Reset(fds[0]);
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    channel.emplace(UniqueFd(fds[1]), PipeProofChannel::OpenReader(game.Get()));
  }
  QByteArray GameRead(int count) {
    QByteArray bytes(count, '\0');
    bytes.truncate(std::max<ssize_t>(0, ::read(game.Get(), bytes.data(), count)));
    return bytes;
  }
  UniqueFd game;
  std::optional<PipeProofChannel> channel;
};

TEST(PipeProofChannelTest, AvailableCountsWhatTheGameHasNotRead) {
  ChannelPipe pipe;
  EXPECT_EQ(pipe.channel->Available(), 0);
  pipe.channel->Write(QByteArray(120, 'p'));
  EXPECT_EQ(pipe.channel->Available(), 120);
  EXPECT_EQ(pipe.GameRead(120), QByteArray(120, 'p'));
  EXPECT_EQ(pipe.channel->Available(), 0);
  // The game's end keeps its own flags: its reads wait for a proof.
  EXPECT_EQ(::fcntl(pipe.game.Get(), F_GETFL) & O_NONBLOCK, 0);
}

TEST(PipeProofChannelTest, DrainTakesWhatIsThereAndNeverWaits) {
  struct Case {
    int game_reads;
    int drain;
    int taken;
  };
  const Case cases[] = {
      {0, 120, 120},  // untouched: all of it, and a new proof can follow
      {40, 120, 80},  // the game took a part meanwhile: the rest, at once
      {120, 120, 0},  // the game took everything: nothing, at once
      {0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.game_reads);
    ChannelPipe pipe;
    pipe.channel->Write(QByteArray(120, 'p'));
    pipe.GameRead(c.game_reads);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(pipe.channel->Drain(c.drain).size(), c.taken);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    EXPECT_EQ(pipe.channel->Available(), 120 - c.game_reads - c.taken);
  }
}

TEST(PipeProofChannelTest, AFullPipeFailsTheWriteInsteadOfBlocking) {
  ChannelPipe pipe;
  const QByteArray chunk(64 * 1024, 'x');
  EXPECT_THROW(
      {
        for (int i = 0; i < 64; ++i) pipe.channel->Write(chunk);
      },
      update::IOException);
}

}  // namespace
}  // namespace wn6::app
