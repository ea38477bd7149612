/*
 * Drives a SetupViewModel through folder choice, the checks before an install, and success and
 * failure of the install itself, against a fake host that keeps what it was told and answers from
 * plain fields. A test sets those fields, builds the view model on the host, runs an action, then
 * compares the view model's texts and signals with what the host saw. Most actions run to
 * completion inside SingleThreadPump::Run; the worker test instead fires the command and spins,
 * because it has to look at the state halfway through. The host is declared before the view model,
 * so it is destroyed after it.
 */
#include "launcher/core/install/setup_view_model.h"

#include <QThread>

#include <atomic>
#include <filesystem>
#include <semaphore>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/core/async/single_thread_pump.h"
#include "launcher/core/async/spin_until_test_support.h"
#include "testing/temp_dir.h"
#include "update/base/errors.h"

namespace wn6::launcher::install {
namespace {

using async::SingleThreadPump;

class FakeSetupHost final : public ISetupHost {
 public:
  QString DefaultFolder() const override { return QStringLiteral("/home/you/Games/hWN6"); }
  // The empty entry must not act as a root that covers everything: "/data/hWN6" still has to get
  // past this check in the tests below.
  QStringList ProtectedRoots() const override { return {QStringLiteral("/usr"), QString()}; }
  std::optional<QString> InstalledLocation() const override { return installed_location; }
  std::optional<QString> InstalledVersion() const override { return installed_version; }
  update::SemVersion LauncherVersion() const override { return update::SemVersion(1, 4, 2); }

  // Finishes without suspending, so the pick is ready as soon as the task runs; nullopt stands for
  // a picker closed without a choice.
  QCoro::Task<std::optional<QString>> PickFolderAsync(QString current) override {
    picker_saw = current;
    co_return picked;
  }
  QString InstallLauncher(const QString& folder) override {
    // Stored before the possible wait below, so a non-null value tells the test that the install
    // has been entered while it is still held.
    install_thread = QThread::currentThread();
    installed_to = folder;
    if (hold_install) release.acquire();
    // Thrown after the folder is recorded but before a path is returned, so a failed install
    // yields no executable to start.
    if (failure) throw update::LocalFileException(*failure);
    return folder + QStringLiteral("/hWN6Launcher");
  }
  void StartLauncher(const QString& exe) override { started.push_back(exe); }
  bool IsLauncherRunning() override { return running; }

  std::optional<QString> installed_location;
  std::optional<QString> installed_version;
  std::optional<QString> picked;
  QString picker_saw;
  // Atomic because the test thread polls it while the worker may be writing it.
  std::atomic<QThread*> install_thread = nullptr;
  QString installed_to;  // written by the worker before it hands back
  bool hold_install = false;
  // Starts at zero, so a held install blocks until the test calls release() once.
  std::binary_semaphore release{0};
  std::optional<std::string> failure;
  std::vector<QString> started;
  bool running = false;
};

// Accepts every folder, so made-up paths such as "/data/hWN6" pass without touching the disk.
bool Writable(const QString&) { return true; }

// Every propertyChanged name, in order.
void Record(SetupViewModel& vm, std::vector<std::string>& names) {
  // The lambda keeps a reference to `names`, so the vector has to be alive whenever `vm` emits.
  QObject::connect(&vm, &SetupViewModel::propertyChanged,
                   [&names](const QString& name) { names.push_back(name.toStdString()); });
}

TEST(SetupViewModelTest, ProposesTheInstalledFolderOrTheDefault) {
  FakeSetupHost host;
  {
    SetupViewModel vm(host, &Writable);
    EXPECT_EQ(vm.Folder(), QStringLiteral("/home/you/Games/hWN6"));
    EXPECT_FALSE(vm.IsUpdate());
    EXPECT_EQ(vm.PrimaryLabel(), QStringLiteral("Install"));
    EXPECT_EQ(vm.InstalledText(), std::nullopt);
    EXPECT_EQ(vm.VersionText(), QStringLiteral("hWN6 Launcher v1.4.2"));
    EXPECT_EQ(vm.ErrorText(), std::nullopt);
  }
  host.installed_location = QStringLiteral("/srv/apps/hWN6");
  host.installed_version = QStringLiteral("1.4.1");
  SetupViewModel vm(host, &Writable);
  EXPECT_EQ(vm.Folder(), QStringLiteral("/srv/apps/hWN6"));
  EXPECT_TRUE(vm.IsUpdate());
  EXPECT_EQ(vm.PrimaryLabel(), QStringLiteral("Update"));
  EXPECT_EQ(vm.InstalledText(), QStringLiteral("Installed: launcher 1.4.1"));
  // Reads the value by its property name through Qt's meta-object; a name that is not declared
  // would give an empty string here.
  EXPECT_EQ(vm.property("InstalledText").toString(), QStringLiteral("Installed: launcher 1.4.1"));
}

TEST(SetupViewModelTest, PicksGetTheInstallFolderAppended) {
  const testing::TempDir temp;
  std::filesystem::create_directories(temp / "has");
  testing::WriteFile(temp / "has" / "hWN6Launcher", "x");
  const QString has = QString::fromStdString((temp / "has").string());
  struct Case {
    std::optional<QString> picked;
    QString folder;
  };
  // " /data//Games/ " is trimmed and its slashes collapsed to "/data/Games" before "/hWN6" is
  // added, and "/" gives "/hWN6" rather than "//hWN6". An empty pick and no pick both leave the
  // proposed folder.
  const Case cases[] = {
      {QStringLiteral("/"), QStringLiteral("/hWN6")},
      {QStringLiteral("/data/Games"), QStringLiteral("/data/Games/hWN6")},
      {QStringLiteral(" /data//Games/ "), QStringLiteral("/data/Games/hWN6")},
      {QStringLiteral("/data/hWN6"), QStringLiteral("/data/hWN6")},
      {QStringLiteral("/data/hwn6"), QStringLiteral("/data/hwn6/hWN6")},  // another folder here
      {has, has},                                          // a launcher is there already
      {QStringLiteral("rel/x"), QStringLiteral("rel/x")},  // as picked; the install refuses it
      {QString(), QStringLiteral("/home/you/Games/hWN6")},
      {std::nullopt, QStringLiteral("/home/you/Games/hWN6")},
  };
  for (const Case& c : cases) {
    // A fresh host and view model for each case, so the picker is always opened on the default
    // folder and not on the previous result.
    FakeSetupHost host;
    host.picked = c.picked;
    SetupViewModel vm(host, &Writable);
    SingleThreadPump::Run([&] { return vm.ChangeFolderAsync(); });
    EXPECT_EQ(host.picker_saw, QStringLiteral("/home/you/Games/hWN6"));
    EXPECT_EQ(vm.Folder(), c.folder) << c.picked.value_or("(none)").toStdString();
  }
}

TEST(SetupViewModelTest, ChecksComeBeforeTheRunningLauncher) {
  struct Case {
    QString folder;
    bool writable;
    bool running;
    QString error;
  };
  // One text answers three faults: a relative path, a "<" in a name and a name that ends in a dot.
  const QString bad =
      QStringLiteral("Choose a full folder path, for example /home/you/Games/hWN6.");
  const QString admin = QStringLiteral(
      "This folder needs administrator rights. Choose a folder you own, for example in Games in "
      "your home folder.");
  const QString unwritable = QStringLiteral("Cannot write to this folder. Choose another one.");
  const QString running = QStringLiteral("The hWN6 launcher is running. Close it, then try again.");
  // Rows with several faults at once fix the order: "/usr/local/hWN6" with a running launcher
  // reports the rights, and an unwritable "/data/hWN6" reports the write failure. Only the last
  // row, with nothing else wrong, reports the running launcher.
  const Case cases[] = {
      {QStringLiteral("Games/hWN6"), true, true, bad},
      {QStringLiteral("/data/x<y"), true, false, bad},
      {QStringLiteral("/data/x."), true, false, bad},
      {QStringLiteral("/usr/local/hWN6"), true, true, admin},
      {QStringLiteral("/data/hWN6"), false, true, unwritable},
      {QStringLiteral("/data/hWN6"), true, true, running},
  };
  for (const Case& c : cases) {
    FakeSetupHost host;
    host.running = c.running;
    SetupViewModel vm(host, [&](const QString&) { return c.writable; });
    vm.SetFolder(c.folder);
    EXPECT_FALSE(SingleThreadPump::Run([&] { return vm.InstallAsync(true); }));
    EXPECT_EQ(vm.ErrorText(), c.error) << c.folder.toStdString();
    // Still null, so the refusal came before the host was asked to install anything.
    EXPECT_EQ(host.install_thread.load(), nullptr);
    EXPECT_FALSE(vm.IsBusy());
  }
}

TEST(SetupViewModelTest, EditingTheFolderClearsTheError) {
  FakeSetupHost host;
  SetupViewModel vm(host, &Writable);
  vm.SetFolder(QStringLiteral("relative"));
  EXPECT_FALSE(SingleThreadPump::Run([&] { return vm.InstallAsync(false); }));
  ASSERT_TRUE(vm.ErrorText());
  std::vector<std::string> names;
  // Connected only after the failed install, so that its own notifications stay out of `names`.
  Record(vm, names);
  vm.SetFolder(QStringLiteral("relative"));  // the same text: nothing
  EXPECT_TRUE(names.empty());
  vm.SetFolder(QStringLiteral("/data/hWN6"));
  EXPECT_EQ(vm.ErrorText(), std::nullopt);
  EXPECT_EQ(names, (std::vector<std::string>{"Folder", "ErrorText"}));
}

TEST(SetupViewModelTest, InstallCopiesOnAWorkerStartsAndCompletes) {
  FakeSetupHost host;
  host.hold_install = true;
  SetupViewModel vm(host, &Writable);
  // Untidy on purpose: the host must receive "/data/hWN6".
  vm.SetFolder(QStringLiteral(" /data//hWN6/ "));
  std::vector<std::string> names;
  Record(vm, names);
  int completed = 0;
  QObject::connect(&vm, &SetupViewModel::Completed, [&] { ++completed; });

  vm.InstallCommand()->Execute();
  ASSERT_TRUE(async::test::SpinUntil([&] { return host.install_thread.load() != nullptr; }));
  // The worker is parked on the semaphore, so the busy state cannot end while these checks run.
  EXPECT_TRUE(vm.IsBusy());
  EXPECT_EQ(vm.PrimaryLabel(), QStringLiteral("Installing…"));
  EXPECT_FALSE(vm.InstallCommand()->CanExecute());
  EXPECT_FALSE(vm.ChangeFolderCommand()->CanExecute());
  EXPECT_NE(host.install_thread.load(), QThread::currentThread());
  // Has to come before the next spin, since the view model stays busy until the worker returns.
  host.release.release();
  ASSERT_TRUE(async::test::SpinUntil([&] { return !vm.IsBusy(); }));

  EXPECT_EQ(host.installed_to, QStringLiteral("/data/hWN6"));
  EXPECT_EQ(vm.InstalledExe(), QStringLiteral("/data/hWN6/hWN6Launcher"));
  EXPECT_EQ(host.started, std::vector<QString>{QStringLiteral("/data/hWN6/hWN6Launcher")});
  EXPECT_EQ(completed, 1);
  EXPECT_EQ(vm.ErrorText(), std::nullopt);
  // One pair for going busy and one for coming back, as the label changes with the busy state. The
  // folder was set before recording began, and no error came or went.
  EXPECT_EQ(names, (std::vector<std::string>{"IsBusy", "PrimaryLabel", "IsBusy", "PrimaryLabel"}));
  EXPECT_TRUE(vm.InstallCommand()->CanExecute());
}

TEST(SetupViewModelTest, FailingHostShowsItsMessageInBrackets) {
  FakeSetupHost host;
  host.failure = "cannot write '/data/hWN6/hWN6Launcher.setup.tmp': No space left on device";
  SetupViewModel vm(host, &Writable);
  vm.SetFolder(QStringLiteral("/data/hWN6"));
  int completed = 0;
  QObject::connect(&vm, &SetupViewModel::Completed, [&] { ++completed; });
  // A start is requested with true, yet `started` stays empty because the install throws first.
  EXPECT_FALSE(SingleThreadPump::Run([&] { return vm.InstallAsync(true); }));
  EXPECT_EQ(vm.ErrorText(),
            QStringLiteral("Setup could not finish. (cannot write "
                           "'/data/hWN6/hWN6Launcher.setup.tmp': No space left on device)"));
  EXPECT_EQ(vm.InstalledExe(), std::nullopt);
  EXPECT_TRUE(host.started.empty());
  EXPECT_EQ(completed, 0);
  EXPECT_FALSE(vm.IsBusy());
  EXPECT_TRUE(vm.InstallCommand()->CanExecute());

  // The retry clears the old text first.
  host.failure.reset();
  // With false the install succeeds but the launcher is not started.
  EXPECT_TRUE(SingleThreadPump::Run([&] { return vm.InstallAsync(false); }));
  EXPECT_EQ(vm.ErrorText(), std::nullopt);
  EXPECT_TRUE(host.started.empty());
}

}  // namespace
}  // namespace wn6::launcher::install
