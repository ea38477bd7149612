/*
 * Tests push data through the setters of NewsSource, whose change signals make the QML bindings
 * read the getters again and pass the values to the picture and the body. NewsWindow builds that
 * scene from inline QML in its constructor and finds items by object name, so a test checks
 * Ready(), fills source, calls Settle() and then inspects the result. The command types record the
 * targets they are run with.
 */
#pragma once

// A small window for the news module's tests: a NewsPicture above a NewsBody, bound to a
// source object shaped like the view model's news members (ReaderBlocks, ReaderImage,
// OpenLinkCommand), so the bindings a real window makes are the ones under test.

#include <QBuffer>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QQuickWindow>
#include <QTest>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <memory>

#include "app/ui/news/news_body_document.h"
#include "app/ui/news/news_document_writer.h"
#include "app/ui/news/news_picture.h"
#include "launcher/core/async_command.h"
#include "launcher/core/news/news_markdown.h"
#include "launcher/core/variant_list.h"

namespace wn6::app::test {

class NewsSource : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantList ReaderBlocks READ ReaderBlocks NOTIFY ReaderBlocksChanged)
  Q_PROPERTY(QByteArray ReaderImage READ ReaderImage NOTIFY ReaderImageChanged)
  Q_PROPERTY(QObject* OpenLinkCommand READ OpenLinkCommand NOTIFY OpenLinkCommandChanged)

 public:
  QVariantList ReaderBlocks() const { return launcher::ToVariantList(blocks_); }
  QByteArray ReaderImage() const { return image_; }
  QObject* OpenLinkCommand() const { return command_; }

  void SetBlocks(QList<launcher::NewsBlock> blocks) {
    blocks_ = std::move(blocks);
    emit ReaderBlocksChanged();
  }
  void SetImage(QByteArray image) {
    image_ = std::move(image);
    emit ReaderImageChanged();
  }
  void SetCommand(QObject* command) {
    command_ = command;
    emit OpenLinkCommandChanged();
  }

 signals:
  void ReaderBlocksChanged();
  void ReaderImageChanged();
  void OpenLinkCommandChanged();

 private:
  QList<launcher::NewsBlock> blocks_;
  QByteArray image_;
  // Not owned: nothing here deletes the command or clears the pointer when it dies, so a test
  // keeps the command alive while it is set.
  QObject* command_ = nullptr;
};

// A link command that records the targets it was run with.
struct RecordingLinkCommand {
  QStringList targets;
  // The lambda captures this, so the struct must stay where it was built for as long as the
  // command can run.
  launcher::AsyncCommandOf<QString> command{
      [this](std::optional<QString> target) -> QCoro::Task<void> {
        targets.append(target.value_or(QStringLiteral("<none>")));
        co_return;
      }};
};

// A command that can be told it cannot run, shaped like the launcher's commands.
class SwitchableLinkCommand : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool canExecute READ CanExecute NOTIFY canExecuteChanged)

 public:
  bool CanExecute() const { return can_execute_; }
  void SetCanExecute(bool can_execute) {
    can_execute_ = can_execute;
    emit canExecuteChanged();
  }
  // Records even while canExecute is false, so a target that arrives then shows that the caller
  // did not check first.
  Q_INVOKABLE void execute(const QVariant& parameter) { targets.append(parameter.toString()); }

  QStringList targets;

 signals:
  void canExecuteChanged();

 private:
  bool can_execute_ = true;
};

// The buffer writes straight into bytes. A null image or a format Qt cannot write gives an empty
// array.
inline QByteArray EncodedImage(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return bytes;
}

class NewsWindow {
 public:
  // Must match the width and height written out in the QML string, which does not read these
  // constants.
  static constexpr int kWidth = 420;
  static constexpr int kHeight = 420;

  NewsWindow() {
    QQmlComponent component(&engine_);
    component.setData(R"(
import QtQuick
import WN6.Launcher.News

Window {
    required property QtObject source
    width: 420
    height: 420
    color: "#0e1014"
    visible: true

    Column {
        x: 16
        y: 16
        width: parent.width - 32
        spacing: 8

        NewsPicture {
            objectName: "picture"
            data: source.ReaderImage
            width: Math.min(parent.width, implicitWidth)
            height: Math.min(150, implicitHeight)
        }
        NewsBody {
            objectName: "body"
            width: parent.width
            blocks: source.ReaderBlocks
            linkCommand: source.OpenLinkCommand
        }
    }
}
)",
                      QUrl(QStringLiteral("qrc:/news_test_window.qml")));
    // A constructor cannot use the ASSERT macros, so a failure is recorded and window_ stays null
    // for Ready() to report.
    if (!component.isReady()) {
      ADD_FAILURE() << qPrintable(component.errorString());
      return;
    }
    // The QML marks source as required, so it has to be supplied during creation, not set
    // afterwards.
    window_.reset(qobject_cast<QQuickWindow*>(
        component.createWithInitialProperties({{"source", QVariant::fromValue(&source)}})));
    if (!window_) {
      ADD_FAILURE() << qPrintable(component.errorString());
      return;
    }
    // A window that is never exposed fails the test here, yet Ready() still returns true.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  }

  bool Ready() const { return window_ != nullptr; }
  QQuickWindow& Window() const { return *window_; }
  template <typename T = QQuickItem>
  T* Find(const char* name) const {
    return window_->findChild<T*>(QString::fromLatin1(name));
  }
  QQuickItem* Body() const { return Find("body"); }
  QQuickItem* BodyText() const { return Find("newsBodyText"); }
  QTextDocument* Document() const {
    return BodyText()->property("textDocument").value<QQuickTextDocument*>()->textDocument();
  }
  NewsBodyDocument* Writer() const { return Body()->findChild<NewsBodyDocument*>(); }

  // Lets bindings, layout and a frame happen.
  void Settle() const {
    QCoreApplication::processEvents();
    QTest::qWait(20);
  }

  // The window point (in window coordinates) over the middle of the character at
  // `position` of the body's document.
  QPointF PointAt(int position) const {
    // Takes the cursor rectangles before and after the character: left edges 100 and 108 with a
    // centre at y 30 give (104, 30). Both positions must be on one line, since y comes from the
    // first alone.
    QRectF before;
    QMetaObject::invokeMethod(BodyText(), "positionToRectangle", Q_RETURN_ARG(QRectF, before),
                              Q_ARG(int, position));
    QRectF after;
    QMetaObject::invokeMethod(BodyText(), "positionToRectangle", Q_RETURN_ARG(QRectF, after),
                              Q_ARG(int, position + 1));
    const QPointF local((before.left() + after.left()) / 2, before.center().y());
    return BodyText()->mapToScene(local);
  }

  NewsSource source;

 private:
  QQmlEngine engine_;
  // Declared last so that it is destroyed first, before the engine that created it and the source
  // its bindings read.
  std::unique_ptr<QQuickWindow> window_;
};

}  // namespace wn6::app::test
