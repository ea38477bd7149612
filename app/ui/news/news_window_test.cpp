#include <QDir>
#include <QFileInfo>
#include <QPainter>

#include <gtest/gtest.h>

#include "app/ui/news/news_window_test_support.h"

namespace wn6::app::test {
namespace {

using launcher::NewsBlock;
using launcher::NewsBlockKind;
using launcher::NewsRun;

QImage TestPicture() {
  QImage image(240, 120, QImage::Format_ARGB32);
  image.fill(QColor(0x5B, 0x9D, 0xFF));
  QPainter painter(&image);
  painter.fillRect(20, 20, 80, 80, QColor(0xD9, 0xA4, 0x41));
  return image;
}

QList<NewsBlock> SampleText() {
  return {
      NewsBlock{NewsBlockKind::Heading1, {NewsRun{"Season three is live"}}, {}},
      NewsBlock{NewsBlockKind::Paragraph,
                {NewsRun{"New maps, "}, NewsRun{"two modes", true},
                 NewsRun{" and a long line that has to wrap at the body's width. Read "},
                 NewsRun{"the notes", false, QStringLiteral("https://wn6.example/notes")},
                 NewsRun{".\nSecond line."}},
                {}},
      NewsBlock{NewsBlockKind::Heading3, {NewsRun{"Fixes "}, NewsRun{"bold", true}}, {}},
      NewsBlock{NewsBlockKind::Bullets,
                {},
                {{NewsRun{"Shorter queues"}},
                 {NewsRun{"A bullet item long enough to wrap onto a second line beside "
                          "its bullet"}}}},
      NewsBlock{NewsBlockKind::Paragraph, {NewsRun{"<b>x</b> stays text"}}, {}},
  };
}

TEST(NewsWindowTest, ScreenshotOfBodyAndPicture) {
  NewsWindow window;
  ASSERT_TRUE(window.Ready());
  window.source.SetImage(EncodedImage(TestPicture(), "PNG"));
  window.source.SetBlocks(SampleText());
  window.Settle();
  const QImage shot = window.Window().grabWindow();
  ASSERT_FALSE(shot.isNull());
  const QString folder = QStringLiteral(WN6_BUILD_DIR "/screenshots");
  QDir().mkpath(folder);
  const QString file = folder + "/news_" + QGuiApplication::platformName() + ".png";
  ASSERT_TRUE(shot.save(file)) << qPrintable(file);
}

}  // namespace
}  // namespace wn6::app::test
