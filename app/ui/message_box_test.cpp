/*
 * Runs ShowMessageBox for real and answers it from inside its own event loop. Since the call
 * blocks until the box closes, an Answerer is made first: its timer fires during the nested loop,
 * finds the modal box, copies what it shows and then applies the given click or key. The tests
 * compare the returned number and those copies afterwards.
 */
#include "app/ui/message_box.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace wn6::app::ui::test {
namespace {

// Answers the next modal box once it shows, as the user would, and notes what it showed.
class Answerer {
 public:
  // Must exist before the blocking call, as nothing after that call runs until the box is
  // answered. The lambda holds `this`, so the object has to stay where it was built.
  explicit Answerer(std::function<void(QMessageBox&)> answer) : answer_(std::move(answer)) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] { TryAnswer(); });
    timer_.start();
  }

  QString caption;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QStringList buttons;
  bool shown = false;

 private:
  void TryAnswer() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    // Stopped before answering, so one Answerer handles one box. The fields are filled before
    // answer_ runs because the box lives on ShowMessageBox's stack and is gone once that returns.
    timer_.stop();
    shown = true;
    caption = box->windowTitle();
    text = box->text();
    icon = box->icon();
    for (QAbstractButton* button : box->buttons()) buttons << button->text();
    answer_(*box);
  }

  std::function<void(QMessageBox&)> answer_;
  QTimer timer_;
};

std::function<void(QMessageBox&)> Click(QMessageBox::StandardButton which) {
  // button() gives null for a button the box lacks, so `which` has to fit the type flags of the
  // case.
  return [which](QMessageBox& box) { box.button(which)->click(); };
}

std::function<void(QMessageBox&)> Key(Qt::Key key) {
  return [key](QMessageBox& box) { QTest::keyClick(&box, key); };
}

TEST(MessageBoxTest, TheAnswerOfTheShownBoxComesBack) {
  struct Case {
    const char* what;
    unsigned type;
    std::function<void(QMessageBox&)> answer;
    int expected;
    QMessageBox::Icon icon;
    int buttons;
  };
  // 0x24 is 0x20 | 0x04: question icon plus Yes/No, hence two buttons. 0x30 and 0x40 have a low
  // nibble of 0, hence the single OK.
  const Case cases[] = {
      {"Yes clicked", 0x24, Click(QMessageBox::Yes), 1, QMessageBox::Question, 2},
      {"No clicked", 0x24, Click(QMessageBox::No), 0, QMessageBox::Question, 2},
      {"Enter takes the default, Yes", 0x24, Key(Qt::Key_Return), 1, QMessageBox::Question, 2},
      {"Escape is No", 0x24, Key(Qt::Key_Escape), 0, QMessageBox::Question, 2},
      {"a warning's OK", 0x30, Click(QMessageBox::Ok), 1, QMessageBox::Warning, 1},
      {"an information's OK by Enter", 0x40, Key(Qt::Key_Return), 1, QMessageBox::Information, 1},
  };
  for (const Case& c : cases) {
    Answerer answerer(c.answer);
    const int answer = ShowMessageBox(c.type, QStringLiteral("Uninstall hWN6"),
                                      QStringLiteral("Remove the hWN6 launcher?"));
    ASSERT_TRUE(answerer.shown) << c.what;
    EXPECT_EQ(answer, c.expected) << c.what;
    EXPECT_EQ(answerer.caption, QStringLiteral("Uninstall hWN6")) << c.what;
    EXPECT_EQ(answerer.text, QStringLiteral("Remove the hWN6 launcher?")) << c.what;
    EXPECT_EQ(answerer.icon, c.icon) << c.what;
    EXPECT_EQ(answerer.buttons.size(), c.buttons)
        << c.what << ": " << answerer.buttons.join(", ").toStdString();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << c.what << ": the box is gone";
  }
}

// The uninstaller's texts carry folder names, which may hold anything a file name can: one
// that looks like markup is shown as it is, never as a formatted text with a link to click.
TEST(MessageBoxTest, TextThatLooksLikeMarkupIsShownAsItIs) {
  const QString folder = QStringLiteral("/home/p/<a href=\"file:///etc\">Games</a>");
  const QString text = QStringLiteral("Also delete the game files in \"%1\"?").arg(folder);
  // Starts as a value other than the expected one, so a label that is not found fails the last
  // check.
  Qt::TextFormat format = Qt::AutoText;
  Answerer answerer([&](QMessageBox& box) {
    const auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    if (label) format = label->textFormat();
    box.button(QMessageBox::No)->click();
  });
  EXPECT_EQ(ShowMessageBox(0x24, QStringLiteral("Uninstall hWN6"), text), 0);
  ASSERT_TRUE(answerer.shown);
  EXPECT_EQ(format, Qt::PlainText);
}

}  // namespace
}  // namespace wn6::app::ui::test
