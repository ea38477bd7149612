/*
 * Runs the process-wide Log against real files in temporary folders and reads the bytes back,
 * covering line format, masking, escaping, rotation, standard error and threads. Most tests share
 * a fixture that points the log at its own folder, empties the masking pairs and sends a copy of
 * each line to a string stream. The file ends its lines with CR LF and the echo with a bare LF, so
 * the two are split differently. Log keeps static state, so a test that needs another file or the
 * user's own masking pairs calls Init again.
 */
#include "launcher/core/log.h"

#include <QDir>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/core/qt_print_test_support.h"
#include "testing/temp_dir.h"
#include "update/base/errors.h"

namespace wn6::launcher {
namespace {

namespace fs = std::filesystem;

QString Q(const fs::path& path) { return QString::fromStdString(path.string()); }

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Init comes first because it installs the user's own masking pairs; clearing them before it
    // would have no effect, and a test's text could then be masked by whoever runs it.
    Log::Init(Q(dir_.path()), QStringLiteral("test.log"));
    Log::SetRedactions({});
    Log::SetEcho(&echo_);
  }
  // The echo stream is a member of the fixture and dies with it, while Log lives on; a pointer
  // left behind would be written to by the next line logged.
  void TearDown() override { Log::SetEcho(nullptr); }

  // Reads the file afresh on each call, so a test sees what is on disk at that moment, in the
  // current file only and not in "test.log.1".
  std::string FileText() const { return testing::ReadFile(dir_ / "test.log"); }

  testing::TempDir dir_;
  std::ostringstream echo_;
};

TEST_F(LogTest, LinesCarryLocalTimeLevelAndMessage) {
  Log::Info(QStringLiteral("install folder set to D:/Games"));
  Log::Warn(QStringLiteral("status: maintenance window ignored"));
  Log::Error(QStringLiteral("status refresh failed"));

  // Group 1 takes the level and group 2 the rest of the line, so the time is checked for its shape
  // only.
  const QRegularExpression line(
      QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} (\S+) (.*)$)"));
  struct Case {
    const char* level;
    const char* message;
  };
  const std::vector<Case> cases = {{"INFO", "install folder set to D:/Games"},
                                   {"WARN", "status: maintenance window ignored"},
                                   {"ERROR", "status refresh failed"}};
  const QStringList file_lines = QString::fromStdString(FileText()).split(QStringLiteral("\r\n"));
  const QStringList echo_lines = QString::fromStdString(echo_.str()).split(u'\n');
  ASSERT_EQ(file_lines.size(), 4);  // three lines, each ended by CR LF
  EXPECT_EQ(file_lines[3], QString());
  ASSERT_EQ(echo_lines.size(), 4);
  for (int i = 0; i < 3; ++i) {
    // Both copies must match to the character, time included, so a line is stamped once and not
    // separately for the file and the echo.
    EXPECT_EQ(file_lines[i], echo_lines[i]);
    const auto match = line.match(file_lines[i]);
    ASSERT_TRUE(match.hasMatch()) << file_lines[i].toStdString();
    EXPECT_EQ(match.captured(1), QLatin1String(cases[i].level));
    EXPECT_EQ(match.captured(2), QLatin1String(cases[i].message));
  }
  EXPECT_EQ(FileText().find('\xEF'), std::string::npos);  // no byte-order mark
}

TEST_F(LogTest, TheWholeMessageIsMaskedWithItsErrorText) {
  // The pairs are spelled with a capital letter and the messages below with a small one, so a
  // match has to ignore case for letters beyond ASCII too. The folder pair must win over the name
  // inside it: "/home/ärnö/x" becomes "%USERPROFILE%/x", not "/home/<user>/x".
  Log::SetRedactions({{QStringLiteral("/home/Ärnö"), QStringLiteral("%USERPROFILE%")},
                      {QStringLiteral("Ärnö"), QStringLiteral("<user>")}});
  Log::Error(QStringLiteral("copy for ärnö failed"),
             std::make_exception_ptr(update::IOException("cannot open '/home/ärnö/x'")));
  Log::Error(QStringLiteral("status refresh failed"),
             std::make_exception_ptr(std::runtime_error("bad  ")));
  EXPECT_NE(FileText().find(" ERROR copy for <user> failed: IOException: cannot open "
                            "'%USERPROFILE%/x'\r\n"),
            std::string::npos)
      << FileText();
  // The error text ends without the message's trailing blanks.
  EXPECT_NE(FileText().find(" ERROR status refresh failed: Exception: bad\r\n"), std::string::npos)
      << FileText();
}

// A folder name may hold line breaks and other control characters; written raw, the name of
// such a folder would add a line of its own choosing to the log, or move a terminal's cursor.
TEST_F(LogTest, ControlCharactersInAMessageCannotStartALineOfTheirOwn) {
  const std::string forged = "\n2026-01-01 00:00:00.000 INFO update finished";
  // The name holds no slash, so it stays a single folder and one create_directory call makes it.
  const fs::path folder = dir_ / ("Games" + forged + "\r\t\x1b[2Kx\x7f");
  ASSERT_TRUE(fs::create_directory(folder));
  const QString name = Q(folder);
  // Each control character appears as visible text here: a line feed is a backslash and an "n",
  // and 0x7f is written out as well.
  const QString escaped = Q(dir_.path()) + QStringLiteral(
                                               "/Games\\n2026-01-01 00:00:00.000 INFO update "
                                               "finished\\r\\t\\x1b[2Kx\\x7f");
  Log::Info(QStringLiteral("install folder set to ") + name);
  // The folder name sits in the outer error and again in its cause, so both messages of the chain
  // have to be escaped, not only the first.
  Log::Error(QStringLiteral("adopt failed"),
             std::make_exception_ptr(update::UpdateException(
                 update::UpdateErrorKind::LocalWrite, "cannot adopt '" + folder.string() + "'",
                 std::make_exception_ptr(update::IOException("in '" + folder.string() + "'")))));

  const QStringList lines = QString::fromStdString(FileText()).split(QStringLiteral("\r\n"));
  // Two records and the empty piece after the last CR LF. The break before a cause is a bare LF,
  // so splitting at CR LF keeps the whole error chain in lines[1].
  ASSERT_EQ(lines.size(), 3) << FileText();
  EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" INFO install folder set to ") + escaped))
      << lines[0].toStdString();
  // The chain of causes keeps its own line breaks; only those.
  EXPECT_TRUE(lines[1].endsWith(QStringLiteral(" ERROR adopt failed: UpdateException: cannot "
                                               "adopt '") +
                                escaped + QStringLiteral("'\n ---> IOException: in '") + escaped +
                                u'\''))
      << lines[1].toStdString();
  EXPECT_EQ(FileText().find("\n2026-01-01"), std::string::npos);
  EXPECT_EQ(echo_.str().find("\n2026-01-01"), std::string::npos);
  EXPECT_EQ(echo_.str().find('\x1b'), std::string::npos);
}

TEST_F(LogTest, AddedPairsFollowTheRedactionRules) {
  Log::AddRedaction(QStringLiteral("a"), QStringLiteral("<user>"));
  Log::AddRedaction(QStringLiteral("ab"), QStringLiteral("<user>"));
  // The one-character "a" was dropped and only "ab" was kept. The line below shows both effects:
  // the lone "a" stays, and "ab" is masked even inside "cab".
  ASSERT_EQ(Log::Redactions().size(), 1u);
  Log::Info(QStringLiteral("a cab"));
  EXPECT_NE(FileText().find(" INFO a c<user>\r\n"), std::string::npos);
}

TEST_F(LogTest, InitMasksTheProfileFolderAndAccountName) {
  // SetUp emptied the pairs, so Init has to run again to bring back the user's own.
  Log::Init(Q(dir_.path()), QStringLiteral("test.log"));
  const auto redactions = Log::Redactions();
  ASSERT_FALSE(redactions.empty());
  // The profile folder has to be the first pair, as the account name may be part of that path.
  EXPECT_EQ(redactions[0].text, QDir::homePath());
  EXPECT_EQ(redactions[0].replacement, QStringLiteral("%USERPROFILE%"));
  EXPECT_EQ(Log::Redact(QDir::homePath() + QStringLiteral("/x")),
            QStringLiteral("%USERPROFILE%/x"));
  EXPECT_EQ(Log::LogFile(), Q(dir_ / "test.log"));
  EXPECT_EQ(Log::Directory(), Q(dir_.path()));
}

TEST(LogRotationTest, OnlyFilesOverOneMebibyteMoveAside) {
  struct Case {
    std::size_t size;
    bool rotated;
  };
  // The limit itself still fits: 1,048,576 bytes stay in place, and one byte more moves the file
  // aside.
  for (const Case c : {Case{1'048'576, false}, Case{1'048'577, true}}) {
    testing::TempDir dir;
    testing::WriteFile(dir / "a.log", std::string(c.size, 'x'));
    testing::WriteFile(dir / "a.log.1", "older generation");
    Log::Init(Q(dir.path()), QStringLiteral("a.log"));
    Log::SetRedactions({});
    if (c.rotated) {
      EXPECT_FALSE(fs::exists(dir / "a.log"));
      // The moved file replaces the older generation, so no second backup is kept.
      EXPECT_EQ(fs::file_size(dir / "a.log.1"), c.size);
    } else {
      EXPECT_EQ(fs::file_size(dir / "a.log"), c.size);
      EXPECT_EQ(testing::ReadFile(dir / "a.log.1"), "older generation");
    }
    Log::Info(QStringLiteral("after init"));
    // After a rotation Init leaves no file behind; the first line creates it.
    EXPECT_TRUE(fs::exists(dir / "a.log"));
  }
}

// A window left open for days keeps logging (a status look that fails each minute): the file
// it started with must not grow without end until the next start.
TEST_F(LogTest, AFileThatPassesOneMebibyteWhileRunningMovesAside) {
  const QString line(64 * 1024, u'y');
  for (int i = 0; i < 40; ++i) Log::Info(QString::number(i) + u' ' + line);
  ASSERT_TRUE(fs::exists(dir_ / "test.log.1"));
  // The size is checked before a line is added, so a file may end up over the limit by about one
  // line; the bound leaves room for two.
  EXPECT_LE(fs::file_size(dir_ / "test.log"), 1'048'576u + 2 * 64 * 1024);
  EXPECT_LE(fs::file_size(dir_ / "test.log.1"), 1'048'576u + 2 * 64 * 1024);
  EXPECT_NE(FileText().find(" INFO 39 y"), std::string::npos);
  EXPECT_EQ(FileText().find(" INFO 0 y"), std::string::npos);
}

// A launcher started without standard error points it at the log. When the file moves aside
// (its own rotation, or another program moving or deleting it), what the runtime writes
// there next must reach the file the log writes, not "<file>.1" or a deleted file.
TEST_F(LogTest, StandardErrorFollowsTheFileWhenItMoves) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& file)> move;
  };
  const Case cases[] = {
      {"its own rotation",
       [](const fs::path&) {
         const QString line(64 * 1024, u'y');
         // Twenty lines come to about 1.25 MiB, enough to pass the limit and move the file once,
         // with "before" in it.
         for (int i = 0; i < 20; ++i) Log::Info(line);
       }},
      {"moved by another program",
       [](const fs::path& file) { fs::rename(file, fs::path(file) += ".old"); }},
      {"deleted", [](const fs::path& file) { fs::remove(file); }},
  };
  // PointStderrHere redirects the descriptor of the whole test process, so the real one is kept
  // here to be put back at the end.
  const int saved = dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    Log::Init(Q(dir.path()), QStringLiteral("test.log"));
    ASSERT_TRUE(Log::PointStderrHere());
    // Writes to the descriptor directly, as a runtime would, without passing through Log.
    ASSERT_EQ(write(STDERR_FILENO, "before\n", 7), 7);
    c.move(dir / "test.log");
    // This line is what makes standard error move to the new file. Text written to the descriptor
    // before it would still go to the old one.
    Log::Info(QStringLiteral("next line"));
    ASSERT_EQ(write(STDERR_FILENO, "after\n", 6), 6);
    const std::string now = testing::ReadFile(dir / "test.log");
    EXPECT_NE(now.find("after\n"), std::string::npos);
    EXPECT_EQ(now.find("before\n"), std::string::npos);
    // A missing log line fails here as well, because npos is larger than any position.
    EXPECT_LT(now.find(" INFO next line"), now.find("after\n"));
  }
  // A new Init ends the following.
  Log::Init(Q(dir_.path()), QStringLiteral("test.log"));
  // Init stops the following but leaves the descriptor on the old file, so it is restored by hand,
  // and only after Init; otherwise the next line could still redirect it.
  ASSERT_EQ(dup2(saved, STDERR_FILENO), STDERR_FILENO);
  close(saved);
  Log::Info(QStringLiteral("stderr left alone"));
  struct stat err {
  }, file{};
  ASSERT_EQ(fstat(STDERR_FILENO, &err), 0);
  ASSERT_EQ(stat((dir_ / "test.log").c_str(), &file), 0);
  // Different inode numbers show that the line just logged did not point standard error at the log
  // again.
  EXPECT_NE(err.st_ino, file.st_ino);
}

TEST_F(LogTest, DeletedFileComesBackAndAMissingFolderOnlyLosesTheFileLine) {
  Log::Info(QStringLiteral("one"));
  fs::remove(dir_ / "test.log");
  Log::Info(QStringLiteral("two"));
  EXPECT_NE(FileText().find(" INFO two\r\n"), std::string::npos);
  EXPECT_EQ(FileText().find("one"), std::string::npos);

  Log::Init(Q(dir_ / "missing"), QStringLiteral("x.log"));
  Log::Info(QStringLiteral("three"));
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
  EXPECT_NE(echo_.str().find(" INFO three\n"), std::string::npos);
}

TEST_F(LogTest, LinesBeforeInitGoOnlyToTheEcho) {
  // A fresh process has no file; Init with an unusable path behaves alike for the file.
  fs::create_directory(dir_ / "folder.log");
  Log::Init(Q(dir_.path()), QStringLiteral("folder.log"));
  Log::Warn(QStringLiteral("no file"));
  EXPECT_TRUE(fs::is_directory(dir_ / "folder.log"));
  EXPECT_NE(echo_.str().find(" WARN no file\n"), std::string::npos);
}

// A FIFO in the log file's place has no reader: opening it to write would wait for one, and
// every thread that logs (under the write lock) with it.
TEST_F(LogTest, AFifoInPlaceOfTheFileHoldsNoLine) {
  // Works only while no "test.log" exists, as mkfifo fails on an existing path; Init in SetUp has
  // not created one.
  ASSERT_EQ(mkfifo((dir_ / "test.log").c_str(), 0644), 0);
  std::promise<void> written;
  std::future<void> done = written.get_future();
  std::thread writer([&] {
    Log::Info(QStringLiteral("past the fifo"));
    written.set_value();
  });
  // The result is stored and judged after the join: leaving the test early with the thread still
  // joinable would end the whole process.
  const bool returned = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  if (!returned) {
    // A reader lets the blocked open go on, so the test can end.
    const int reader = open((dir_ / "test.log").c_str(), O_RDONLY | O_NONBLOCK);
    done.wait();
    close(reader);
  }
  writer.join();
  EXPECT_TRUE(returned);
  EXPECT_NE(echo_.str().find(" INFO past the fifo\n"), std::string::npos);
  // The log must pass over the FIFO without replacing or removing it.
  EXPECT_TRUE(fs::is_fifo(dir_ / "test.log"));
}

TEST_F(LogTest, LinesFromManyThreadsNeverInterleave) {
  std::vector<std::jthread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) Log::Info(QStringLiteral("thread %1 line %2").arg(t).arg(i));
    });
  }
  // Destroying a jthread joins it, so every line is written before the file is read.
  threads.clear();
  const QStringList lines = QString::fromStdString(FileText()).split(QStringLiteral("\r\n"));
  ASSERT_EQ(lines.size(), 8 * 50 + 1);
  // Both ends are anchored, so two lines run together or a torn one fail to match. The order
  // between threads is left open.
  const QRegularExpression whole(QStringLiteral(R"(^\S+ \S+ INFO thread \d line \d+$)"));
  for (int i = 0; i < 400; ++i) EXPECT_TRUE(whole.match(lines[i]).hasMatch()) << i;
}

}  // namespace
}  // namespace wn6::launcher
