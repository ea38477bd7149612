/*
 * Feeds the converter pictures encoded in memory, damaged or forged bytes and values of other
 * types, then checks both the resulting image and the log text. The fixture echoes the log into a
 * string stream, which is emptied after each table case so that a line counts for the case that
 * caused it.
 */
#include "app/ui/news/news_bitmap_converter.h"

#include <QBuffer>
#include <QImage>
#include <QtEndian>

#include <gtest/gtest.h>
#include <zlib.h>

#include <sstream>
#include <string>
#include <vector>

#include "launcher/core/log.h"
#include "testing/temp_dir.h"

namespace wn6::app {
namespace {

using launcher::Log;

QByteArray Encoded(QSize size, const char* format) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return bytes;
}

// A PNG whose (well-formed) header announces `width` x `height` pixels; its data is only
// one pixel.
QByteArray AnnouncedPng(quint32 width, quint32 height) {
  QByteArray bytes = Encoded(QSize(1, 1), "PNG");
  qToBigEndian(width, bytes.data() + 16);
  qToBigEndian(height, bytes.data() + 20);
  // The checksum covers the 4-byte chunk type and 13 bytes of header data, 17 bytes from offset
  // 12, and is stored right behind them at 12 + 17 = 29. With a stale one the picture would be
  // refused for a damaged header, not for its size.
  const auto* header = reinterpret_cast<const Bytef*>(bytes.constData() + 12);
  qToBigEndian(static_cast<quint32>(crc32(0, header, 17)), bytes.data() + 29);
  return bytes;
}

// The first bytes of a WebP file: a picture format this build has no decoder for.
QByteArray WebpHeader() {
  // The length is given because the literal holds zero bytes, where a plain C string would end.
  QByteArray bytes("RIFF\x24\0\0\0WEBPVP8X\x0a\0\0\0\0\0\0\0\x0f\0\0\x0f\0\0", 30);
  return bytes.leftJustified(44, '\0');
}

class NewsBitmapConverterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Log::Init(QString::fromStdString(log_dir_.path().string()), QStringLiteral("news.log"));
    Log::SetRedactions({});
    Log::SetEcho(&echo_);
  }
  // The log holds a pointer to echo_, so it is detached before the fixture and its stream are
  // destroyed.
  void TearDown() override { Log::SetEcho(nullptr); }

  std::string TakeLogged() {
    std::string text = echo_.str();
    echo_.str({});
    return text;
  }

  testing::TempDir log_dir_;
  std::ostringstream echo_;
};

TEST_F(NewsBitmapConverterTest, DecodesPicturesAndLogsWhatItRefuses) {
  struct Case {
    const char* name;
    QVariant value;
    QSize size;          // invalid: no image
    const char* logged;  // nullptr: nothing logged
  };
  // 2048 x 2048 x 4 = 16777216 is exactly the default limit and passes; 2049 x 2048 x 4 = 16785408
  // does not. The string case begins like a PNG but is turned away by its type, before any
  // decoding, so it logs nothing.
  const std::vector<Case> cases = {
      {"png", Encoded(QSize(40, 30), "PNG"), QSize(40, 30), nullptr},
      {"jpeg", Encoded(QSize(64, 16), "JPEG"), QSize(64, 16), nullptr},
      {"largest accepted picture", Encoded(QSize(2048, 2048), "PNG"), QSize(2048, 2048), nullptr},
      {"empty array", QByteArray(), QSize(), nullptr},
      {"not an array", QStringLiteral("\x89PNG"), QSize(), nullptr},
      {"no value", QVariant(), QSize(), nullptr},
      {"garbage", QByteArray("this is no picture at all, just text"), QSize(),
       "news picture: not an image (InvalidDataException)"},
      {"a png cut short", Encoded(QSize(40, 30), "PNG").left(60), QSize(),
       "news picture: not an image (InvalidDataException)"},
      {"unknown format", WebpHeader(), QSize(),
       "news picture: not an image (NotSupportedException)"},
      {"announces more pixels than the limit", AnnouncedPng(30000, 30000), QSize(),
       "news picture: not an image (InvalidDataException)"},
      {"one pixel over the limit", Encoded(QSize(2049, 2048), "PNG"), QSize(),
       "news picture: not an image (InvalidDataException)"},
  };
  const NewsBitmapConverter converter;
  for (const Case& c : cases) {
    const QImage image = converter.Convert(c.value);
    // A null QImage has size 0 x 0, which differs from the invalid QSize() in the table, so it is
    // mapped first.
    EXPECT_EQ(image.isNull() ? QSize() : image.size(), c.size) << c.name;
    const std::string logged = TakeLogged();
    if (c.logged) {
      // Searched for, not compared whole, so text before the level is allowed; the newline pins
      // the end of the message.
      EXPECT_NE(logged.find(std::string(" INFO ") + c.logged + "\n"), std::string::npos)
          << c.name << ": " << logged;
    } else {
      EXPECT_EQ(logged, "") << c.name;
    }
  }
}

TEST_F(NewsBitmapConverterTest, TheLimitIsTheDecodedSize) {
  // Needs 100 * 50 * 4 = 20000 bytes decoded: a limit of 20000 accepts it, 19999 refuses it,
  // whatever the length of the PNG data.
  const QByteArray picture = Encoded(QSize(100, 50), "PNG");
  EXPECT_FALSE(NewsBitmapConverter(100 * 50 * 4).Convert(picture).isNull());
  EXPECT_TRUE(NewsBitmapConverter(100 * 50 * 4 - 1).Convert(picture).isNull());
  EXPECT_NE(TakeLogged().find("news picture: not an image (InvalidDataException)"),
            std::string::npos);
}

}  // namespace
}  // namespace wn6::app
