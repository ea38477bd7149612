/*
 * Feeds status documents to a view model and checks the properties that come out of them.
 * Documents are queued in the fake status source and RefreshStatusAsync is run to its end on a
 * pump, after which the tests read kind, texts and links. One view model serves a whole test, so a
 * later refresh must also overwrite what an earlier one left behind. The loop test instead starts
 * the coroutine directly and moves it on with the fake clock, failing the first refresh and
 * stopping during a delay.
 */
#include <gtest/gtest.h>

#include "launcher/core/async/single_thread_pump.h"
#include "launcher/core/launcher_view_model_test_support.h"
#include "launcher/core/news/news_links.h"
#include "launcher/core/qt_print_test_support.h"
#include "launcher/core/strings.h"

namespace wn6::launcher {
namespace {

using async::SingleThreadPump;
using async::test::SpinUntil;
using namespace std::chrono_literals;

QString T(const char* key) { return Strings::Get(QString::fromLatin1(key)); }

class StatusTest : public test::ViewModelFixture {
 public:
  // The answer must be queued before the refresh starts, because the refresh asks the fake source
  // for it. A nullopt stands for a source that has no document.
  void Refresh(std::optional<ServerStatus> status) {
    status_.answers.push_back(std::move(status));
    SingleThreadPump::Run([&] { return vm_.RefreshStatusAsync({}); });
  }
};

TEST_F(StatusTest, TheMaintenanceWindowDecidesKindAndText) {
  // The clock is not advanced in this test, so the view model reads the same instant and the edges
  // of a window can be tested to the second.
  const QDateTime now = clock_.UtcNow();
  // Offsets and lengths are in seconds from now. The server is marked online in these documents,
  // so a Maintenance kind can come only from the window.
  const auto window = [&](qint64 start_offset, qint64 length, std::optional<QString> message) {
    ServerStatus status;
    status.online = true;
    status.maintenance =
        Maintenance{now.addSecs(start_offset), now.addSecs(start_offset + length), message};
    return status;
  };
  constexpr qint64 kDay = 24 * 3600;
  const QDateTime start_later = now.addSecs(3600);
  // The thirty-day windows start an hour ago, so they end 30 * 86400 - 3600 = 2588400 seconds from
  // now.
  const QDateTime end_thirty = now.addSecs(30 * kDay - 3600);
  struct Case {
    const char* name;
    std::optional<ServerStatus> status;
    ServerStatusKind kind;
    QString text;
    std::optional<QString> maintenance;
  };
  // The rows sit on both sides of each limit: thirty days is accepted and a second more is not,
  // the start counts as inside and the end as over. A refused or finished window leaves the kind
  // to the online flag.
  const std::vector<Case> cases{
      {"no document", std::nullopt, ServerStatusKind::Offline, T("StatusStarting"), std::nullopt},
      {"online", ServerStatus{.online = true}, ServerStatusKind::Online, T("StatusOnline"),
       std::nullopt},
      {"offline", ServerStatus{}, ServerStatusKind::Offline, T("StatusOffline"), std::nullopt},
      {"thirty days, inside", window(-3600, 30 * kDay, std::nullopt), ServerStatusKind::Maintenance,
       T("StatusMaintenance"),
       Strings::MaintenanceUntil(LauncherViewModel::FormatMaintenanceTime(end_thirty, now))},
      {"thirty days less a second", window(-3600, 30 * kDay - 1, std::nullopt),
       ServerStatusKind::Maintenance, T("StatusMaintenance"),
       Strings::MaintenanceUntil(
           LauncherViewModel::FormatMaintenanceTime(end_thirty.addSecs(-1), now))},
      {"thirty days and a second", window(-3600, 30 * kDay + 1, std::nullopt),
       ServerStatusKind::Online, T("StatusOnline"), std::nullopt},
      {"at its start", window(0, 7200, std::nullopt), ServerStatusKind::Maintenance,
       T("StatusMaintenance"),
       Strings::MaintenanceUntil(LauncherViewModel::FormatMaintenanceTime(now.addSecs(7200), now))},
      {"before, with a message", window(3600, 7200, QStringLiteral("patch")),
       ServerStatusKind::Online, T("StatusOnline"),
       Strings::MaintenanceAt(LauncherViewModel::FormatMaintenanceTime(start_later, now)) +
           QStringLiteral(" \u2014 patch")},
      {"blank message", window(3600, 7200, QStringLiteral("  ")), ServerStatusKind::Online,
       T("StatusOnline"),
       Strings::MaintenanceAt(LauncherViewModel::FormatMaintenanceTime(start_later, now))},
      {"at its end", window(-7200, 7200, std::nullopt), ServerStatusKind::Online, T("StatusOnline"),
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Refresh(c.status);
    EXPECT_EQ(vm_.StatusKind(), c.kind);
    EXPECT_EQ(vm_.StatusText(), c.text);
    EXPECT_EQ(vm_.MaintenanceTextValue(), c.maintenance.value_or(QString()));
    // Maintenance does not count as down; Offline does, with or without a document.
    EXPECT_EQ(vm_.IsDown(), c.kind == ServerStatusKind::Offline);
  }
}

TEST_F(StatusTest, LinksFromTheDocumentAreCheckedAndTheNewerLauncherNamed) {
  const QString website = vm_.WebsiteUrl();
  ServerStatus status{.online = true};
  // The support link is built on a host that the link check accepts, in contrast to the website
  // link below.
  const QString support = "https://" + NewsLinks::ChatHost() + "/support";
  // Cleaning drops the line break, which joins the words to "Writeto us", and trimming removes the
  // leading blanks. What remains is 10 + 2 + 200 = 212 characters, enough to reach the cut at 160.
  status.links = StatusLinks{QStringLiteral("https://evil.example.org/"), support,
                             QStringLiteral("  Write\nto us  ") + QString(200, 'x')};
  status.launcher = LauncherDownloadDto{QStringLiteral("1.1.0"), std::nullopt};
  Refresh(status);
  EXPECT_EQ(vm_.WebsiteUrl(), website) << "a link off the allowed hosts is not shown";
  EXPECT_EQ(vm_.SupportUrlValue(), support);
  EXPECT_TRUE(vm_.HasSupport());
  EXPECT_EQ(vm_.SupportNoteValue().size(), 160);
  EXPECT_TRUE(vm_.SupportNoteValue().startsWith("Writeto us"));
  EXPECT_EQ(vm_.NewerLauncherTextValue(), Strings::NewerLauncher("1.1.0"));

  // The same version as the running launcher is not newer, so the hint must go away again.
  // Dropping the links must likewise clear the support link of the first document.
  status.launcher = LauncherDownloadDto{QStringLiteral("1.0.0"), std::nullopt};
  status.links.reset();
  Refresh(status);
  EXPECT_FALSE(vm_.HasSupport());
  EXPECT_EQ(vm_.NewerLauncherTextValue(), QString());
}

TEST_F(StatusTest, TheLoopRefreshesEachIntervalSurvivesFailuresAndEndsQuietly) {
  std::stop_source stop;
  status_.error = std::make_exception_ptr(std::runtime_error("broken"));
  auto loop = vm_.RunStatusLoopAsync(60s, stop.get_token());
  // A pending delay shows that the loop has caught the failure and gone on to wait. Advancing the
  // clock before that would release nothing.
  ASSERT_TRUE(SpinUntil([&] { return clock_.PendingDelays() == 1; }));
  EXPECT_EQ(status_.calls, 1);
  status_.error = nullptr;
  clock_.Advance(60s);
  ASSERT_TRUE(SpinUntil([&] { return status_.calls == 2 && clock_.PendingDelays() == 1; }));
  EXPECT_EQ(vm_.StatusText(), T("StatusStarting"));
  // The loop is inside its delay here, so the stop ends it without a third refresh.
  stop.request_stop();
  ASSERT_TRUE(SpinUntil([&] { return loop.isReady(); }));
  EXPECT_EQ(status_.calls, 2);
}

}  // namespace
}  // namespace wn6::launcher
