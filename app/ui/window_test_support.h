#pragma once

// Test support for the window tests: any of the module's windows looked at by its elements and
// pixels (QuickWindowTest), and the real main window over a view model with the simulated
// update engine (short runs) and the server status read over HTTP from a loopback
// test server; the window's elements found by object name; screenshots saved under the
// build folder and read back pixel by pixel.

#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/ui/main_window_view.h"
#include "launcher/core/async/single_thread_pump.h"
#include "launcher/core/async/spin_until_test_support.h"
#include "launcher/core/config/settings_store.h"
#include "launcher/core/launch/game_starter.h"
#include "launcher/core/launcher_http_client.h"
#include "launcher/core/launcher_view_model.h"
#include "launcher/core/launcher_view_model_test_support.h"
#include "launcher/core/log.h"
#include "launcher/core/news/news_image_source.h"
#include "launcher/core/null_platform.h"
#include "launcher/core/selfupdate/self_updater.h"
#include "launcher/core/status/status_source.h"
#include "launcher/core/updater/fake_game_updater.h"
#include "testing/faulty_file_operations.h"
#include "testing/http_test_server.h"
#include "testing/temp_dir.h"

namespace wn6::app::ui::test {

using namespace std::chrono_literals;
using launcher::async::test::SpinUntil;

inline launcher::updater::FakeGameUpdaterOptions ShortRuns() {
  launcher::updater::FakeGameUpdaterOptions options;
  options.duration = 3s;
  options.steps = 20;
  return options;
}

// A colour's share of the pixels of `area` in `image`, each channel within `tolerance`.
inline double ShareOf(const QImage& image, const QRect& area, const QColor& colour,
                      int tolerance = 2) {
  const QRect inside = area.intersected(image.rect());
  if (inside.isEmpty()) return 0;
  qint64 hits = 0;
  for (int y = inside.top(); y <= inside.bottom(); ++y) {
    for (int x = inside.left(); x <= inside.right(); ++x) {
      const QColor pixel = image.pixelColor(x, y);
      if (std::abs(pixel.red() - colour.red()) <= tolerance &&
          std::abs(pixel.green() - colour.green()) <= tolerance &&
          std::abs(pixel.blue() - colour.blue()) <= tolerance) {
        ++hits;
      }
    }
  }
  return static_cast<double>(hits) / (static_cast<double>(inside.width()) * inside.height());
}

// How many different colours the image holds (a blank window has one or two).
inline int ColourCount(const QImage& image) {
  QSet<QRgb> colours;
  for (int y = 0; y < image.height(); y += 2) {
    for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y));
  }
  return colours.size();
}

// The colour most pixels have.
inline QColor MainColour(const QImage& image) {
  QHash<QRgb, int> counts;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y)];
  }
  QRgb best = 0;
  int most = -1;
  for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
    if (it.value() > most) {
      most = it.value();
      best = it.key();
    }
  }
  return QColor::fromRgb(best);
}

// A window of the module's layouts, looked at the way the tests do: its elements found by
// object name in the visual tree, its texts checked whole, its pixels saved and read back.
class QuickWindowTest : public ::testing::Test {
 public:
  // Lets bindings, layouts and the first frames happen.
  void Settle() {
    for (int i = 0; i < 5; ++i) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      QTest::qWait(20);
    }
  }

  // Every item of the visual tree, depth first (delegates and control parts included, which
  // the object tree does not all reach).
  std::vector<QQuickItem*> AllItems() const {
    std::vector<QQuickItem*> items;
    std::vector<QQuickItem*> pending{window_->contentItem()};
    while (!pending.empty()) {
      QQuickItem* item = pending.back();
      pending.pop_back();
      items.push_back(item);
      for (QQuickItem* child : item->childItems()) pending.push_back(child);
    }
    return items;
  }

  std::vector<QQuickItem*> Items(const char* name) const {
    std::vector<QQuickItem*> found;
    for (QQuickItem* item : AllItems()) {
      if (item->objectName() == QLatin1String(name)) found.push_back(item);
    }
    std::sort(found.begin(), found.end(),
              [this](QQuickItem* a, QQuickItem* b) { return RectOf(a).y() < RectOf(b).y(); });
    return found;
  }

  QQuickItem* Item(const char* name) const {
    const std::vector<QQuickItem*> found = Items(name);
    EXPECT_FALSE(found.empty()) << name;
    return found.empty() ? nullptr : found.front();
  }

  // The first item named `name` in the visual tree from `root` on (control parts included).
  static QQuickItem* ItemIn(QQuickItem* root, const char* name) {
    if (!root) return nullptr;
    if (root->objectName() == QLatin1String(name)) return root;
    for (QQuickItem* child : root->childItems()) {
      if (QQuickItem* found = ItemIn(child, name)) return found;
    }
    return nullptr;
  }

  // Visible as a whole: the item and every ancestor.
  static bool Shown(const QQuickItem* item) { return item && item->isVisible(); }

  QRect RectOf(const QQuickItem* item) const {
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toAlignedRect();
  }

  // Every text item the window shows.
  std::vector<QQuickItem*> ShownTexts() const {
    std::vector<QQuickItem*> texts;
    for (QQuickItem* item : AllItems()) {
      if (std::strcmp(item->metaObject()->className(), "QQuickText") == 0 && item->isVisible() &&
          !item->property("text").toString().isEmpty()) {
        texts.push_back(item);
      }
    }
    return texts;
  }

  // The window as drawn, saved as "<name>.png" in the screenshot folder.
  QImage Screenshot(const std::string& name) {
    Settle();
    QImage image = window_->grabWindow().convertToFormat(QImage::Format_RGB32);
    QDir().mkpath(QStringLiteral(WN6_SCREENSHOT_DIR));
    image.save(QStringLiteral(WN6_SCREENSHOT_DIR "/%1.png").arg(QString::fromStdString(name)));
    return image;
  }

  // Texts show whole: none cut off by its box or by the window, except where the layout
  // elides on purpose.
  void ExpectTextsWhole(const std::string& where) {
    const QRectF window_rect(0, 0, window_->width(), window_->height());
    for (QQuickItem* text : ShownTexts()) {
      const std::string shown = text->property("text").toString().toStdString();
      if (text->property("elide").toInt() != 0) continue;
      EXPECT_FALSE(text->property("truncated").toBool()) << where << ": " << shown;
      EXPECT_LE(text->property("contentWidth").toReal(), text->width() + 1)
          << where << ": " << shown << " is wider than its box";
      bool scrolled = false;
      for (QQuickItem* up = text->parentItem(); up; up = up->parentItem()) scrolled |= up->clip();
      if (scrolled) continue;
      const QRectF rect = text->mapRectToScene(QRectF(0, 0, text->width(), text->height()));
      EXPECT_TRUE(window_rect.adjusted(-0.5, -0.5, 0.5, 0.5).contains(rect))
          << where << ": " << shown << " lies outside the window";
    }
  }

  // The share of `colour` in the element's box on `shot`.
  double ShareIn(const QImage& shot, const char* name, const QColor& colour, int tolerance = 2) {
    QQuickItem* item = Item(name);
    return item ? ShareOf(shot, RectOf(item), colour, tolerance) : 0;
  }

 protected:
  std::unique_ptr<QQuickWindow> window_;
};

// Answers every news picture with the same small image of one colour.
class FixturePictures final : public launcher::INewsImageSource {
 public:
  static QColor Colour() { return QColor(0xE0, 0x40, 0x9B); }
  static QByteArray Png() {
    QImage image(240, 100, QImage::Format_RGB32);
    image.fill(Colour());
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
  }
  QCoro::Task<std::optional<QByteArray>> GetAsync(QString address, std::stop_token) override {
    addresses.push_back(address);
    co_return std::optional<QByteArray>(Png());
  }
  std::vector<QString> addresses;
};

class WindowFixture : public QuickWindowTest {
 public:
  WindowFixture()
      : updater_(ShortRuns()),
        store_(SettingsFor(temp_.path() / "game")),
        status_(client_, server_.Url("/launcher/status.json"), 5s),
        vm_(launcher::LauncherServices{
            .updater = updater_,
            .starter = starter_,
            .status_source = status_,
            .settings_store = store_,
            .platform = platform_,
            .base_folder = Text(temp_.path()),
            .launcher_version = QStringLiteral("1.0.0"),
            .self_updater = &self_updater_,
            .news_images = &pictures_,
        }) {
    launcher::Log::Init(Text(temp_.path()), QStringLiteral("window.log"));
    launcher::Log::SetRedactions({});
    SetStatus(R"({"online": true})");
  }

  ~WindowFixture() override {
    // A flow a test started (a run and the check after it) ends before the services it uses go.
    EXPECT_TRUE(SpinUntil([&] {
      return (!vm_.CheckTask().IsValid() || vm_.CheckTask().IsDone()) &&
             (!vm_.OperationTask().IsValid() || vm_.OperationTask().IsDone());
    }));
    window_.reset();
    // Lets deleteLater'd items of the window go before the view model does.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  static QString Text(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
  }
  std::filesystem::path GameFolder() const { return temp_.path() / "game"; }

  // The simulated engine finds the latest release installed.
  void InstallLatest() {
    const QString state = launcher::updater::FakeGameUpdater::StatePath(Text(GameFolder()));
    std::filesystem::create_directories(std::filesystem::path(state.toStdString()).parent_path());
    QFile file(state);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(updater_.Settings().latest_release.toUtf8());
  }

  void SetStatus(const std::string& json) {
    server_.SetBody("/launcher/status.json", json, "application/json");
  }

  // The start flow (no self-update) and one status refresh, to their ends.
  void StartViewModel() {
    launcher::async::SingleThreadPump::Run([&] { return vm_.StartAsync(false); });
    RefreshStatus();
  }
  void RefreshStatus() {
    launcher::async::SingleThreadPump::Run([&] { return vm_.RefreshStatusAsync({}); });
  }

  // `before_show` sees the window built, before its first frame.
  void ShowWindow(QSize size = QSize(920, 580), const std::function<void()>& before_show = {}) {
    window_ = LoadMainWindowView(engine_, vm_, true);
    if (before_show) before_show();
    window_->resize(size);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    Settle();
  }

 protected:
  static launcher::LauncherSettings SettingsFor(const std::filesystem::path& game) {
    launcher::LauncherSettings settings;
    settings.install_root = Text(game);
    return settings;
  }

  testing::TempDir temp_{"wn6-window"};
  testing::HttpTestServer server_;
  launcher::LauncherHttpClient client_;
  launcher::updater::FakeGameUpdater updater_;
  launcher::UnavailableGameStarter starter_;
  launcher::MemorySettingsStore store_;
  launcher::HttpStatusSource status_;
  launcher::NullPlatform platform_;
  FixturePictures pictures_;
  // The launcher's own builds: none until a test publishes one; its writes go through
  // `launcher_files_`, which a test can make fail.
  launcher::test::FakeFeed feed_;
  testing::FaultyFileOperations launcher_files_;
  launcher::selfupdate::SelfUpdater self_updater_{
      feed_, {}, Text(temp_.path() / "hWN6Launcher"), update::SemVersion(1, 0, 0), launcher_files_};
  launcher::LauncherViewModel vm_;
  QQmlEngine engine_;
};

}  // namespace wn6::app::ui::test
