/*
 * Checks splitting, decoding and the length limit on in-memory buffers. ReadAll drains a reader to
 * its end and the whole list is compared, so a missing or surplus last line fails too. The last
 * two tests use input longer than one read, so the reader's state has to survive from one fill to
 * the next.
 */
#include "launcher/core/launch/text_line_reader.h"

#include <QBuffer>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wn6::launcher::launch {
namespace {

std::vector<QString> ReadAll(const QByteArray& bytes, qsizetype max_line = 64 * 1024) {
  // QBuffer works on the array it is pointed to, so it needs one that is not const and outlives
  // it.
  QByteArray data = bytes;
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  TextLineReader reader(buffer, max_line);
  std::vector<QString> lines;
  while (auto line = reader.ReadLine()) lines.push_back(*line);
  return lines;
}

QByteArray Utf16(const QString& text, bool big_endian) {
  QByteArray out = big_endian ? QByteArray("\xFE\xFF", 2) : QByteArray("\xFF\xFE", 2);
  for (QChar c : text) {
    // U+00E9 splits into hi 00 and lo E9, written as E9 00 in little endian and 00 E9 in big
    // endian.
    const char hi = static_cast<char>(c.unicode() >> 8), lo = static_cast<char>(c.unicode() & 0xFF);
    out.append(big_endian ? hi : lo).append(big_endian ? lo : hi);
  }
  return out;
}

TEST(TextLineReaderTest, SplitsOnEveryLineEndingAndSniffsByteOrderMarks) {
  const std::vector<QString> abc = {"a", "b", "", "c"};
  struct Case {
    const char* name;
    QByteArray bytes;
    std::vector<QString> lines;
  };
  const std::vector<Case> cases = {
      {"LF", "a\nb\n\nc\n", abc},
      {"CR LF", "a\r\nb\r\n\r\nc\r\n", abc},
      {"lone CR", "a\rb\r\rc", abc},
      {"mixed", "a\r\nb\n\rc", abc},
      {"no final break", "a\nb\n\nc", abc},
      {"empty text", "", {}},
      {"one break", "\n", {""}},
      {"UTF-8 mark", "\xEF\xBB\xBFGPU \xC3\xA9\r\nx", {QString::fromUtf8("GPU \xC3\xA9"), "x"}},
      {"UTF-8 without mark", "\xC3\xA9", {QString::fromUtf8("\xC3\xA9")}},
      {"UTF-16 LE",
       Utf16(QString::fromUtf8("\xC3\xA9\r\nb"), false),
       {QString::fromUtf8("\xC3\xA9"), "b"}},
      {"UTF-16 BE", Utf16("a\nb", true), {"a", "b"}},
      {"UTF-32 LE",
       QByteArray("\xFF\xFE\0\0"
                  "a\0\0\0"
                  "\n\0\0\0"
                  "b\0\0\0",
                  16),
       {"a", "b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadAll(c.bytes), c.lines) << c.name;
}

TEST(TextLineReaderTest, CrLfSplitAcrossReadChunksIsOneBreak) {
  // The reader takes 4,096 bytes at a time: put CR last in the first piece.
  QByteArray bytes(4095, 'x');
  // If skip_lf_ were lost between fills, the LF opening the second piece would add an empty line
  // here.
  bytes.append("\r\nnext\n");
  const auto lines = ReadAll(bytes);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), 4095);
  EXPECT_EQ(lines[1], "next");
}

TEST(TextLineReaderTest, OverlongLineIsCutAndTheRestSkipped) {
  QByteArray bytes(100'000, 'x');
  bytes.append("\nafter\n");
  const auto lines = ReadAll(bytes, 1000);
  ASSERT_EQ(lines.size(), 2u);
  // The limit is reached within the first piece; the other 99,000 characters must not come back as
  // further lines.
  EXPECT_EQ(lines[0], QString(1000, u'x'));
  EXPECT_EQ(lines[1], "after");
}

}  // namespace
}  // namespace wn6::launcher::launch
