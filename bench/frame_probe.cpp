// The frame-time benchmark's probe: a library that bench/frame_bench.sh preloads into the
// launcher (LD_PRELOAD), so the launcher itself carries no measuring code. Once the launcher's
// main window exists, the probe puts a small endless animation into its corner, so the window
// draws frame after frame as it would under any animation, and stamps every frame the window
// presents (QQuickWindow::frameSwapped, emitted on the UI thread by the basic render loop).
// Its script, driven by the view model's State:
//   1. the first time the window offers the install (FirstRun), it lets SETTLE_MS pass, then
//      measures the idle window for IDLE_MS;
//   2. then it clicks the primary button as a player would (a mouse press and release at the
//      button's centre) and measures until the view model reaches Ready: the install, the
//      check after it and every progress report between;
//   3. it writes the figures as one JSON line to the file named by WN6_FRAME_PROBE and closes
//      the window, which ends the launcher.
// A gap counts for the window in which it ends: the one that holds the click belongs to the
// install, which the click starts.
// Each frame also stamps the UI thread's own CPU time and its time on the scheduler's run
// queue (ready, but another thread had the CPU): a long gap in which the thread used little
// CPU was waiting, not working; and the run-queue part of it was the machine's other work.
//
// Environment: WN6_FRAME_PROBE (the output file; without it the probe does nothing),
// WN6_FRAME_PROBE_IDLE_MS (10000), WN6_FRAME_PROBE_SETTLE_MS (2000),
// WN6_FRAME_PROBE_TIMEOUT_MS (600000: gives up and reports what it has).

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QObject>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The view model's LauncherState values this script waits for.
constexpr int kFirstRun = 1;
constexpr int kReady = 3;
constexpr int kWorking = 4;
constexpr int kError = 6;

int EnvMs(const char* name, int fallback) {
  const QByteArray value = qgetenv(name);
  bool ok = false;
  const int ms = value.toInt(&ok);
  return ok && ms >= 0 ? ms : fallback;
}

double Ms(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

double ThreadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Milliseconds the thread of `schedstat` (its /proc/thread-self/schedstat) has waited on a
// run queue so far.
double RunQueueMs(int schedstat) {
  char text[128] = {};
  if (schedstat < 0 || pread(schedstat, text, sizeof text - 1, 0) <= 0) return 0;
  unsigned long long on_cpu = 0, waiting = 0;
  if (std::sscanf(text, "%llu %llu", &on_cpu, &waiting) != 2) return 0;
  return waiting / 1e6;
}

struct Frame {
  Clock::time_point at;
  double ui_cpu_ms;
  double run_queue_ms;
};

struct Gap {
  double ms;
  double at_ms;  // its start, after the window's start (below 0 when it began before)
  double ui_cpu_ms;
  double run_queue_ms;
};

class FrameProbe : public QObject {
  Q_OBJECT

 public:
  explicit FrameProbe(QString out) : out_(std::move(out)) {
    frames_.reserve(1 << 17);
    idle_ms_ = EnvMs("WN6_FRAME_PROBE_IDLE_MS", 10000);
    settle_ms_ = EnvMs("WN6_FRAME_PROBE_SETTLE_MS", 2000);
    connect(&find_timer_, &QTimer::timeout, this, &FrameProbe::FindWindow);
    find_timer_.start(20);
    QTimer::singleShot(EnvMs("WN6_FRAME_PROBE_TIMEOUT_MS", 600000), this,
                       [this] { Finish("timed out"); });
  }
  ~FrameProbe() override {
    if (schedstat_ >= 0) close(schedstat_);
  }

 private slots:
  void OnStateChanged() {
    const int state = vm_ ? vm_->property("State").toInt() : -1;
    if (phase_ == Phase::WaitForFirstRun && state == kFirstRun) {
      phase_ = Phase::Settling;
      QTimer::singleShot(settle_ms_, this, &FrameProbe::StartIdle);
    } else if (phase_ == Phase::Installing && state == kWorking) {
      saw_working_ = true;
    } else if (phase_ == Phase::Installing && saw_working_ && state == kReady) {
      install_end_ = Clock::now();
      Finish("Ready");
    } else if (state == kError && phase_ != Phase::Done) {
      Finish("Error");
    }
  }

 private:
  enum class Phase { WaitForFirstRun, Settling, Idle, Installing, Done };

  void FindWindow() {
    for (QWindow* candidate : QGuiApplication::topLevelWindows()) {
      auto* window = qobject_cast<QQuickWindow*>(candidate);
      if (!window || window->objectName() != QLatin1String("MainWindow")) continue;
      vm_ = window->property("vm").value<QObject*>();
      if (!vm_) continue;
      find_timer_.stop();
      window_ = window;
      // This is the UI thread: the file names it from now on.
      schedstat_ = open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
      connect(
          window, &QQuickWindow::frameSwapped, this,
          [this] {
            frames_.push_back({Clock::now(), ThreadCpuMs(), RunQueueMs(schedstat_)});
          },
          Qt::DirectConnection);
      Animate(*window);
      connect(vm_, SIGNAL(StateChanged()), this, SLOT(OnStateChanged()));
      OnStateChanged();
      return;
    }
  }

  // A small square sliding to and fro in the window's top-left corner, above the layout.
  void Animate(QQuickWindow& window) {
    QQmlEngine* engine = qmlEngine(&window);
    if (!engine) return;
    QQmlComponent component(engine);
    component.setData(R"(import QtQuick
Rectangle {
    z: 10000; x: 4; y: 4; width: 6; height: 6; color: "#4fd1c5"
    SequentialAnimation on x {
        loops: Animation.Infinite
        NumberAnimation { from: 4; to: 36; duration: 500 }
        NumberAnimation { from: 36; to: 4; duration: 500 }
    }
})",
                      QUrl());
    auto* item = qobject_cast<QQuickItem*>(component.create());
    if (!item) {
      qWarning("frame probe: %s", qPrintable(component.errorString()));
      return;
    }
    item->setParent(window.contentItem());
    item->setParentItem(window.contentItem());
  }

  void StartIdle() {
    phase_ = Phase::Idle;
    idle_start_ = Clock::now();
    QTimer::singleShot(idle_ms_, this, &FrameProbe::StartInstall);
  }

  void StartInstall() {
    idle_end_ = Clock::now();
    phase_ = Phase::Installing;
    install_start_ = idle_end_;
    if (!window_) return Finish("no window");
    QQuickItem* button = Find(window_->contentItem(), QLatin1String("PrimaryButton"));
    if (!button) return Finish("no primary button");
    const QPointF at = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
    const QPointF global = window_->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(window_, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(window_, &release);
  }

  // The visual tree, depth first.
  static QQuickItem* Find(QQuickItem* item, QLatin1String name) {
    if (item->objectName() == name) return item;
    for (QQuickItem* child : item->childItems()) {
      if (QQuickItem* found = Find(child, name)) return found;
    }
    return nullptr;
  }

  // The gaps between presented frames that end in (from, to], longest first.
  std::vector<Gap> Gaps(Clock::time_point from, Clock::time_point to) const {
    std::vector<Gap> gaps;
    for (std::size_t i = 1; i < frames_.size(); ++i) {
      if (frames_[i].at <= from || frames_[i].at > to) continue;
      gaps.push_back({Ms(frames_[i].at - frames_[i - 1].at), Ms(frames_[i - 1].at - from),
                      frames_[i].ui_cpu_ms - frames_[i - 1].ui_cpu_ms,
                      frames_[i].run_queue_ms - frames_[i - 1].run_queue_ms});
    }
    std::sort(gaps.begin(), gaps.end(), [](const Gap& a, const Gap& b) { return a.ms > b.ms; });
    return gaps;
  }

  static QByteArray Number(double value) { return QByteArray::number(value, 'f', 2); }

  QByteArray Window(const char* name, Clock::time_point from, Clock::time_point to) const {
    const std::vector<Gap> gaps = Gaps(from, to);
    std::vector<double> lengths;
    double most_cpu = 0;
    for (const Gap& gap : gaps) {
      lengths.push_back(gap.ms);
      most_cpu = std::max(most_cpu, gap.ui_cpu_ms);
    }
    std::sort(lengths.begin(), lengths.end());
    const auto at = [&](double share) {
      if (lengths.empty()) return 0.0;
      return lengths[std::min(lengths.size() - 1,
                              static_cast<std::size_t>(share * lengths.size()))];
    };
    QByteArray worst;
    for (std::size_t i = 0; i < std::min<std::size_t>(5, gaps.size()); ++i) {
      if (i) worst += ", ";
      worst += "[" + Number(gaps[i].ms) + ", " + Number(gaps[i].at_ms) + ", " +
               Number(gaps[i].ui_cpu_ms) + ", " + Number(gaps[i].run_queue_ms) + "]";
    }
    return QByteArray("\"") + name + "\": {\"ms\": " + Number(Ms(to - from)) +
           ", \"frames\": " + QByteArray::number(static_cast<qulonglong>(gaps.size())) +
           ", \"median_gap_ms\": " + Number(at(0.5)) + ", \"p99_gap_ms\": " + Number(at(0.99)) +
           ", \"worst_gap_ms\": " + Number(lengths.empty() ? 0.0 : lengths.back()) +
           ", \"most_ui_cpu_in_a_gap_ms\": " + Number(most_cpu) + ", \"worst\": [" + worst + "]}";
  }

  void Finish(const char* outcome) {
    if (phase_ == Phase::Done) return;
    const bool measured = phase_ == Phase::Installing && install_end_ > install_start_;
    phase_ = Phase::Done;
    QByteArray line = QByteArray("{\"outcome\": \"") + outcome + "\"";
    if (measured) {
      line += ", " + Window("idle", idle_start_, idle_end_) + ", " +
              Window("install", install_start_, install_end_);
    }
    line += "}\n";
    QFile file(out_);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(line);
    if (window_) {
      window_->close();
    } else {
      QCoreApplication::exit(1);
    }
  }

  QString out_;
  int idle_ms_ = 0;
  int settle_ms_ = 0;
  QTimer find_timer_;
  int schedstat_ = -1;
  QPointer<QQuickWindow> window_;
  QPointer<QObject> vm_;
  std::vector<Frame> frames_;
  Phase phase_ = Phase::WaitForFirstRun;
  bool saw_working_ = false;
  Clock::time_point idle_start_, idle_end_, install_start_, install_end_;
};

// Runs in every QCoreApplication's constructor; the probe starts on the first turn of the
// event loop of an application that can show windows.
void StartProbe() {
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [] {
        static QPointer<FrameProbe> probe;
        const QString out = qEnvironmentVariable("WN6_FRAME_PROBE");
        if (probe || out.isEmpty() ||
            !qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
          return;
        }
        probe = new FrameProbe(out);
        probe->setParent(QCoreApplication::instance());
      },
      Qt::QueuedConnection);
}

// At load time: the launcher's children (graphics probe, game) must not load the probe too.
struct Load {
  Load() {
    unsetenv("LD_PRELOAD");
    qAddPreRoutine(StartProbe);
  }
} load;

}  // namespace

#include "frame_probe.moc"
