/*
 * Drives a news window from its source object to its pixels. Tests put blocks, an image or a link
 * command into window_.source, let the window settle, and then read heights, character formats,
 * recorded targets or a grabbed picture. PositionOf and PointAt join text to pointer: the first
 * finds a text in the document, the second turns that position into a window point for the mouse.
 * The fixture installs a recording command before each test, so a click can be checked by the
 * targets it left.
 */
#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QTextBlock>

#include <gtest/gtest.h>

#include <cmath>

#include "app/ui/news/news_window_test_support.h"
#include "launcher/core/async/spin_until_test_support.h"
#include "testing/http_test_server.h"

namespace wn6::app::test {
namespace {

using launcher::NewsBlock;
using launcher::NewsBlockKind;
using launcher::NewsRun;

// The runs below are built by hand and not by NewsMarkdown::Parse, so no test here checks this
// address against the parser's link gate.
constexpr auto kAllowed = "https://wn6.example/notes";

NewsRun Text(const char* text, bool bold = false) { return NewsRun{text, bold, std::nullopt}; }
NewsRun Link(const char* text, const char* href) {
  return NewsRun{text, false, QString::fromUtf8(href)};
}
NewsBlock Block(NewsBlockKind kind, QList<NewsRun> runs) { return NewsBlock{kind, runs, {}}; }
NewsBlock Bullets(QList<QList<NewsRun>> items) {
  return NewsBlock{NewsBlockKind::Bullets, {}, items};
}

// The square covers x and y from 20 to 99, so everything right of it is plain blue. The pixel
// checks rely on that.
QImage TestPicture() {
  QImage image(240, 120, QImage::Format_ARGB32);
  image.fill(QColor(0x5B, 0x9D, 0xFF));
  QPainter painter(&image);
  painter.fillRect(20, 20, 80, 80, QColor(0xD9, 0xA4, 0x41));
  return image;
}

// Saves the window under the build folder ("<name>_<platform>.png").
QImage SaveScreenshot(QQuickWindow& window, const QString& name) {
  const QImage shot = window.grabWindow();
  const QString folder = QStringLiteral(WN6_BUILD_DIR "/screenshots");
  QDir().mkpath(folder);
  // The platform name keeps shots from different Qt platforms from overwriting each other.
  const QString file = folder + "/" + name + "_" + QGuiApplication::platformName() + ".png";
  // An ASSERT would not compile in a function that returns a value; the caller still gets the shot
  // when saving fails.
  EXPECT_TRUE(shot.save(file)) << qPrintable(file);
  return shot;
}

// Position in the body's document of the first character of `text`.
int PositionOf(const QTextDocument& document, const QString& text) {
  // The search starts at the top and ignores case, so the text must not occur earlier in another
  // spelling. A text that is not found gives -1.
  return document.find(text).selectionStart();
}

// The top of the line holding the document's character at `position`, in the text item.
double LineTop(QQuickItem* text, int position) {
  // Stays empty if the call by name fails, which would make the returned top 0.
  QRectF rect;
  QMetaObject::invokeMethod(text, "positionToRectangle", Q_RETURN_ARG(QRectF, rect),
                            Q_ARG(int, position));
  return rect.top();
}

class NewsWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running on a window that did not load.
    ASSERT_TRUE(window_.Ready());
    window_.source.SetCommand(&links_.command);
  }

  void Show(QList<NewsBlock> blocks) {
    window_.source.SetBlocks(std::move(blocks));
    window_.Settle();
  }

  // The offset of 1 aims past the text's first edge, where a point rounded to whole pixels could
  // land on its neighbour.
  void Click(const QString& text, int offset = 1) {
    const int position = PositionOf(*window_.Document(), text) + offset;
    QTest::mouseClick(&window_.Window(), Qt::LeftButton, {}, window_.PointAt(position).toPoint());
    window_.Settle();
  }

  void MoveTo(QPointF point) {
    QTest::mouseMove(&window_.Window(), point.toPoint());
    window_.Settle();
  }

  NewsWindow window_;
  RecordingLinkCommand links_;
};

// The body is as tall as its blocks' lines (1.45 times their font size), the spacing of 8
// between blocks and a heading's top margin of 4; an empty bullet list still takes its
// spacing.
TEST_F(NewsWindowTest, BlocksAreSpacedAsALayout) {
  using K = NewsBlockKind;
  // One body line is 20.3 high; a Heading3 has the same size of 14 and so the same line height.
  const double p = 1.45 * 14;
  const auto P = Block(K::Paragraph, {Text("A")});
  const auto one = Bullets({{Text("B")}});
  struct Case {
    const char* name;
    QList<NewsBlock> blocks;
    double height;
  };
  // A heading after a paragraph gives 20.3 + 8 + 4 + 23.2 = 55.5. An empty list between two
  // paragraphs adds its own 8 to the second paragraph's 8, so 20.3 + 16 + 20.3 = 56.6. An empty
  // list at the start has no spacing of its own, but the block after it is no longer the first and
  // gets 8.
  const std::vector<Case> cases = {
      {"nothing", {}, 0},
      {"only an empty bullet list", {Bullets({})}, 0},
      {"paragraph", {P}, p},
      {"paragraphs", {P, P}, p + 8 + p},
      {"first heading keeps its margin", {Block(K::Heading1, {Text("A")})}, 4 + 1.45 * 19},
      {"heading after a paragraph", {P, Block(K::Heading2, {Text("B")})}, p + 8 + 4 + 1.45 * 16},
      {"line breaks inside a paragraph", {Block(K::Paragraph, {Text("A\n\nB")})}, 3 * p},
      {"bullets after a paragraph", {P, one}, p + 8 + p},
      {"bullet items", {Bullets({{Text("A")}, {Text("B")}})}, p + 4 + p},
      {"paragraph after bullets", {one, P}, p + 8 + p},
      {"heading after bullets", {one, Block(K::Heading3, {Text("B")})}, p + 8 + 4 + p},
      {"bullets after bullets", {one, one}, p + 8 + p},
      {"an empty bullet list between", {P, Bullets({}), P}, p + 8 + 8 + p},
      {"an empty bullet list at the end", {P, Bullets({})}, p + 8},
      {"an empty bullet list after bullets", {one, Bullets({})}, p + 8},
      {"an empty bullet list first", {Bullets({}), P}, 8 + p},
      {"an empty bullet list before bullets", {Bullets({}), one}, 8 + p},
  };
  for (const Case& c : cases) {
    Show(c.blocks);
    // One pixel leaves room for rounding in the layout and is still well below the smallest margin
    // of 4, so a lost margin fails.
    EXPECT_NEAR(window_.Body()->implicitHeight(), c.height, 1.0) << c.name;
  }
  Show({P, Block(K::Paragraph, {Text("B")})});
  const QTextDocument& document = *window_.Document();
  // The total height cannot tell where the spacing went. The distance between the two line tops
  // can: it must be 20.3 + 8 = 28.3.
  EXPECT_NEAR(LineTop(window_.BodyText(), PositionOf(document, "B")) -
                  LineTop(window_.BodyText(), PositionOf(document, "A")),
              p + 8, 1.0);
}

TEST_F(NewsWindowTest, BulletsSitInASixteenPixelColumnAndWrap) {
  Show(
      {Bullets({{Text("word word word word word word word word word word word word word word "
                      "word word word word word end")}})});
  const QTextDocument& document = *window_.Document();
  QRectF bullet;
  QMetaObject::invokeMethod(window_.BodyText(), "positionToRectangle", Q_RETURN_ARG(QRectF, bullet),
                            Q_ARG(int, PositionOf(document, "\u2022")));
  QRectF text;
  QMetaObject::invokeMethod(window_.BodyText(), "positionToRectangle", Q_RETURN_ARG(QRectF, text),
                            Q_ARG(int, PositionOf(document, "word")));
  QRectF end;
  QMetaObject::invokeMethod(window_.BodyText(), "positionToRectangle", Q_RETURN_ARG(QRectF, end),
                            Q_ARG(int, PositionOf(document, "end")));
  EXPECT_NEAR(bullet.left(), 4, 1.0);
  // The table's left margin of 4 and the bullet column of 16 put the item's text at 20.
  EXPECT_NEAR(text.left(), 4 + 16, 1.0);
  // Without a second line the width check below would prove little, since short text fits in any
  // case.
  EXPECT_GT(end.top(), text.top()) << "the item wraps";
  EXPECT_LE(end.right(), window_.Body()->width());
}

TEST_F(NewsWindowTest, AnAllowedLinkRunsTheCommandWithItsTarget) {
  Show({Block(NewsBlockKind::Paragraph,
              {Text("plain https://evil.example/ "), Link("the notes", kAllowed)})});
  // The address is written out as plain text and gets no anchor, so clicking it must run nothing
  // even though it looks like a link.
  Click("https://evil.example/");
  Click("plain");
  EXPECT_TRUE(links_.targets.isEmpty()) << "text that is no link runs nothing";
  Click("the notes");
  // The exact list also shows that one click runs the command once.
  EXPECT_EQ(links_.targets, QStringList{kAllowed});
}

TEST_F(NewsWindowTest, HoverShowsTheTargetAsToolTipAndUnderlinesTheLink) {
  Show({Block(NewsBlockKind::Paragraph, {Text("plain text "), Link("the notes", kAllowed)})});
  const QTextDocument& document = *window_.Document();
  const int link = PositionOf(document, "the notes");
  MoveTo(window_.PointAt(link + 2));
  EXPECT_EQ(window_.BodyText()->property("hoveredLink").toString(), kAllowed);
  QObject* tip = window_.Find<QObject>("newsLinkToolTip");
  ASSERT_NE(tip, nullptr);
  EXPECT_EQ(tip->property("text").toString(), kAllowed);
  // The tip may open after a delay or a transition, so its opened state is polled instead of read
  // once.
  EXPECT_TRUE(launcher::async::test::SpinUntil([&] { return tip->property("opened").toBool(); }));
  SaveScreenshot(window_.Window(), "news_hover");
  // A cursor can be made only on a non-const document; this one just reads formats.
  QTextCursor at_link(const_cast<QTextDocument*>(&document));
  // The format read is that of the character before the cursor, so link + 1 reads the link's first
  // character.
  at_link.setPosition(link + 1);
  EXPECT_TRUE(at_link.charFormat().fontUnderline());

  // The pointer moves to plain text within the same item, so the underline has to go without the
  // pointer leaving the body.
  MoveTo(window_.PointAt(PositionOf(document, "plain") + 1));
  EXPECT_FALSE(tip->property("visible").toBool());
  EXPECT_EQ(window_.BodyText()->property("hoveredLink").toString(), "");
  at_link.setPosition(link + 1);
  EXPECT_FALSE(at_link.charFormat().fontUnderline());
}

TEST_F(NewsWindowTest, ReplacingTheCommandRebuildsAndLinksUseTheNewOne) {
  Show({Block(NewsBlockKind::Paragraph, {Link("the notes", kAllowed)})});
  NewsBodyDocument* writer = window_.Writer();
  ASSERT_NE(writer, nullptr);
  // Setting up the window and showing the blocks have already written the document, so the checks
  // count from here and not from zero.
  const int rebuilds = writer->Rebuilds();
  launcher::AsyncCommand::RaiseCanExecuteChanged();
  window_.Settle();
  EXPECT_EQ(writer->Rebuilds(), rebuilds) << "a change of the command's state rebuilds nothing";

  RecordingLinkCommand other;
  window_.source.SetCommand(&other.command);
  window_.Settle();
  EXPECT_EQ(writer->Rebuilds(), rebuilds + 1);
  // Both commands are checked after this click: the old one must stay silent and the new one must
  // receive the target.
  Click("the notes");
  EXPECT_TRUE(links_.targets.isEmpty());
  EXPECT_EQ(other.targets, QStringList{kAllowed});

  // Links count as enabled when there is no command, so it is the null check in activate that has
  // to stop this click.
  window_.source.SetCommand(nullptr);
  window_.Settle();
  Click("the notes");
  EXPECT_EQ(other.targets, QStringList{kAllowed}) << "no command: a click does nothing";
}

// A link whose command cannot run looks disabled and ignores the pointer and clicks; the
// command's state changes the look without a rebuild.
TEST_F(NewsWindowTest, LinksFollowTheCommandsAbilityToRun) {
  SwitchableLinkCommand command;
  window_.source.SetCommand(&command);
  Show({Block(NewsBlockKind::Paragraph, {Text("plain "), Link("the notes", kAllowed)})});
  NewsBodyDocument* writer = window_.Writer();
  ASSERT_NE(writer, nullptr);
  const int rebuilds = writer->Rebuilds();
  const int link = PositionOf(*window_.Document(), "the notes");
  // Searches for the text again at each call, because a rebuild replaces the content and an old
  // position could point elsewhere.
  auto link_format = [&](const char* text = "the notes") {
    QTextCursor cursor(window_.Document());
    cursor.setPosition(PositionOf(*window_.Document(), text) + 1);
    return cursor.charFormat();
  };

  command.SetCanExecute(false);
  window_.Settle();
  EXPECT_FALSE(writer->LinksEnabled());
  EXPECT_NEAR(link_format().foreground().color().alphaF(), 0.4, 0.01);
  // The pointer is on the link, but hover passes -1 while links are disabled, so no underline may
  // appear.
  MoveTo(window_.PointAt(link + 2));
  EXPECT_FALSE(link_format().fontUnderline());
  EXPECT_FALSE(window_.Find<QObject>("newsLinkToolTip")->property("visible").toBool());
  Click("the notes");
  EXPECT_TRUE(command.targets.isEmpty());

  command.SetCanExecute(true);
  window_.Settle();
  EXPECT_EQ(link_format().foreground().color(), NewsLook::Accent());
  Click("the notes");
  EXPECT_EQ(command.targets, QStringList{kAllowed});
  // Links were switched off and on again since the count was taken; both changes recoloured the
  // existing text.
  EXPECT_EQ(writer->Rebuilds(), rebuilds);

  // The blocks are replaced while links are disabled. Write colours the new link as enabled and
  // the flag does not change, so Rebuild itself has to dim it.
  command.SetCanExecute(false);
  window_.source.SetBlocks({Block(NewsBlockKind::Paragraph, {Link("again", kAllowed)})});
  window_.Settle();
  EXPECT_NEAR(link_format("again").foreground().color().alphaF(), 0.4, 0.01)
      << "a rebuild keeps the disabled look";
}

TEST_F(NewsWindowTest, MarkupInServerTextIsShownLiterallyAndFetchesNothing) {
  testing::HttpTestServer server;
  // The address answers with a real picture, so markup read as HTML would have something to load
  // and the request would be counted.
  server.SetBody("/a.png", EncodedImage(TestPicture(), "PNG").toStdString(), "image/png");
  const std::string markup = "<b>x</b><img src=" + server.Url("/a.png").ToString() + ">";
  Show({Block(NewsBlockKind::Heading1, {Text(markup.c_str())}),
        Block(NewsBlockKind::Paragraph, {Text(markup.c_str(), true)})});
  // A load would run in the background, so it gets time to reach the server before the requests
  // are counted.
  QTest::qWait(200);
  const QString shown = window_.BodyText()->property("text").toString();
  // The markup is expected twice, once from the heading and once from the bold paragraph.
  EXPECT_EQ(shown.count(QString::fromStdString(markup)), 2) << qPrintable(shown);
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(NewsWindowTest, PictureTakesItsSizeFromTheImage) {
  NewsPicture* picture = window_.Find<NewsPicture>("picture");
  ASSERT_NE(picture, nullptr);
  window_.source.SetImage(EncodedImage(TestPicture(), "PNG"));
  window_.Settle();
  EXPECT_EQ(QSizeF(picture->implicitWidth(), picture->implicitHeight()), QSizeF(240, 120));

  // Scaled to fit, aspect kept, from the top left: 240x120 in 120x150 paints 120x60.
  picture->setSize(QSizeF(120, 150));
  window_.Settle();
  const QImage shot = window_.Window().grabWindow();
  const QPoint origin = picture->mapToScene(QPointF(0, 0)).toPoint();
  const QColor blue(0x5B, 0x9D, 0xFF);
  const QColor background(0x0E, 0x10, 0x14);
  // The picture is drawn at half size, so (115, 5) and (115, 55) come from about (230, 10) and
  // (230, 110), in the plain blue right of the square. The third point, (60, 65), is inside the
  // item but below the 60 pixels the picture fills.
  EXPECT_EQ(shot.pixelColor(origin + QPoint(115, 5)), blue);
  EXPECT_EQ(shot.pixelColor(origin + QPoint(115, 55)), blue);
  EXPECT_EQ(shot.pixelColor(origin + QPoint(60, 65)), background) << "nothing below the fit";

  // Bytes that do not decode must also drop the last picture's size, or the item would still ask
  // for 240x120 with nothing to paint.
  window_.source.SetImage("not a picture");
  window_.Settle();
  EXPECT_EQ(QSizeF(picture->implicitWidth(), picture->implicitHeight()), QSizeF(0, 0));
  window_.source.SetImage({});
  window_.Settle();
  EXPECT_TRUE(picture->Image().isNull());
}

// A window of both parts, saved under the build folder and checked by its pixels.
TEST_F(NewsWindowTest, ScreenshotOfBodyAndPicture) {
  // No Settle is needed here: the one in Show follows both changes.
  window_.source.SetImage(EncodedImage(TestPicture(), "PNG"));
  Show({
      Block(NewsBlockKind::Heading1, {Text("Season three is live")}),
      Block(NewsBlockKind::Paragraph,
            {Text("New maps, "), Text("two modes", true),
             Text(" and a line long enough to wrap at the body's width. Read "),
             Link("the notes", kAllowed), Text(".\nSecond line.")}),
      Block(NewsBlockKind::Heading3, {Text("Fixes")}),
      Bullets({{Text("Shorter queues")},
               {Text("A bullet item long enough to wrap onto a second line beside its "
                     "bullet")}}),
      Block(NewsBlockKind::Paragraph, {Text("<b>x</b> stays text")}),
  });
  const QImage shot = SaveScreenshot(window_.Window(), "news");
  ASSERT_FALSE(shot.isNull());

  // Counts the pixels whose red, green and blue each lie within the tolerance; alpha is ignored.
  // The area must lie inside the shot.
  auto count = [&](QColor colour, QRect area, int tolerance = 0) {
    int found = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
      for (int x = area.left(); x <= area.right(); ++x) {
        const QColor pixel = shot.pixelColor(x, y);
        if (std::abs(pixel.red() - colour.red()) <= tolerance &&
            std::abs(pixel.green() - colour.green()) <= tolerance &&
            std::abs(pixel.blue() - colour.blue()) <= tolerance) {
          ++found;
        }
      }
    }
    return found;
  };
  // The areas below are window coordinates used as image pixels, which agree only at a device
  // pixel ratio of 1.
  const QRect all = shot.rect();
  EXPECT_GT(count(QColor(0x0E, 0x10, 0x14), all), all.width() * all.height() / 3)
      << "the background";
  // Expects the picture at full size with its corner at (16, 16). The square takes 80 * 80 = 6400
  // of the 28800 pixels, which leaves 22400 blue, well above the 14400 asked for.
  EXPECT_GT(count(QColor(0x5B, 0x9D, 0xFF), QRect(16, 16, 240, 120)), 240 * 120 / 2)
      << "the picture";
  const int link = PositionOf(*window_.Document(), "the notes");
  const QPoint at = window_.PointAt(link + 3).toPoint();
  // Smoothed glyph edges blend with the background, so few pixels have the exact colour. A
  // tolerance of 40 and a low count in a 40x16 box around the link allow for that.
  EXPECT_GT(count(NewsLook::Accent(), QRect(at - QPoint(20, 8), QSize(40, 16)), 40), 5)
      << "the link in the accent colour";
  const QPoint bullet = window_.PointAt(PositionOf(*window_.Document(), "\u2022")).toPoint();
  // The dot is tiny, so more than two pixels near its colour in a 12x16 box are enough.
  EXPECT_GT(count(NewsLook::Muted(), QRect(bullet - QPoint(6, 8), QSize(12, 16)), 40), 2)
      << "the muted bullet";
  // Searches the whole window, since the text's place depends on how the lines wrap.
  EXPECT_GT(count(NewsLook::Ink(), all, 30), 50) << "the text";
}

}  // namespace
}  // namespace wn6::app::test
