/*
 * Answers questions about the machine from the Vulkan loader, the DRM listing, procfs and the
 * machine id file, whose locations all come from MachineRoots. Adapter detection tries Vulkan and
 * falls back to DRM. Process queries list candidates by name and, where a full path is known,
 * compare it with a target whose folder has its links resolved. Ending a process goes through a
 * pidfd, with the order of the steps in KillGame guarding against a recycled id.
 */
#include "app/os/posix/posix_machine.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <new>
#include <system_error>

#include "app/os/posix/game_processes.h"
#include "app/os/posix/machine_id_file.h"
#include "app/os/posix/pidfd.h"
#include "launcher/core/log.h"
#include "update/base/errno_text.h"
#include "update/base/unique_fd.h"

namespace wn6::app {

namespace {

using launcher::Log;

const QString kGameName = QStringLiteral("wn6");
const QString kGameFile = QStringLiteral("wn6.exe");

// Four digits is a minimum width: 318 gives "013E", and a value above FFFF is written in full.
QString Hex4(std::uint32_t id) {
  return QStringLiteral("%1").arg(id, 4, 16, QLatin1Char('0')).toUpper();
}

// The shift by 20 divides by 1048576, so 536870912 is logged as 512 MB.
void LogAdapter(const launcher::addons::ListedAdapter& entry) {
  Log::Info(QStringLiteral("gpu adapter: ") + entry.gpu.name + QStringLiteral(" 0x") +
            Hex4(entry.gpu.vendor_id) + QStringLiteral(":0x") + Hex4(entry.gpu.device_id) +
            QStringLiteral(" dedicated ") + QString::number(entry.dedicated_memory >> 20) +
            QStringLiteral(" MB flags ") + QString::number(entry.flags));
}

// The kernel reports a running program's path with every link resolved, so the folder is
// resolved the same way before the two are compared.
QString InResolvedFolder(const QString& folder_path, const QString& file_name) {
  const QFileInfo folder(folder_path);
  // canonicalFilePath is empty for a folder that does not exist, so the absolute path stands in.
  // Only the folder is resolved; the file name is appended as given.
  const QString canonical = folder.canonicalFilePath();
  const QString base = canonical.isEmpty() ? folder.absoluteFilePath() : canonical;
  return QDir::cleanPath(base + QLatin1Char('/') + file_name);
}

QString GameExecutable(const QString& root) { return InResolvedFolder(root, kGameFile); }

// Local paths compare exactly: on this file system "Game" and "game" are two folders.
bool SamePath(const std::optional<QString>& path, const QString& target) {
  // An unknown path matches nothing. Only the process's path is cleaned here, so the target must
  // already be clean, as InResolvedFolder returns it.
  return path && QDir::cleanPath(*path) == target;
}

QString KindName(const std::exception& error) {
  if (dynamic_cast<const VulkanError*>(&error) != nullptr) return QStringLiteral("VulkanError");
  if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) return QStringLiteral("bad_alloc");
  return QStringLiteral("Exception");
}

QString ErrnoText() { return QString::fromStdString(update::ErrnoText(errno)); }

}  // namespace

// vulkan_ reads roots_ after the move into it, which relies on roots_ being declared first in the
// class.
PosixMachine::PosixMachine(MachineRoots roots)
    : roots_(std::move(roots)), vulkan_(roots_.vulkan_loader) {}

std::optional<launcher::GpuInfo> PosixMachine::DetectGpu() {
  try {
    // An empty result is no failure: it leaves the block without a warning and goes on to DRM.
    if (std::optional<launcher::GpuInfo> gpu = GpuFromVulkan()) return gpu;
  } catch (const std::exception& error) {
    Log::Warn(QStringLiteral("gpu: Vulkan failed (VulkanError: ") +
              QString::fromUtf8(error.what()) + QStringLiteral("), trying drm"));
  }
  try {
    return GpuFromDrm();
  } catch (const std::exception& error) {
    Log::Warn(QStringLiteral("gpu: drm failed (") + KindName(error) + QStringLiteral(": ") +
              QString::fromUtf8(error.what()) + QStringLiteral(")"));
    return std::nullopt;
  }
}

std::optional<launcher::GpuInfo> PosixMachine::GpuFromVulkan() {
  const std::vector<launcher::addons::ListedAdapter> entries = vulkan_.List();
  // All adapters are logged before the choice, so the log also shows those that were passed over.
  for (const launcher::addons::ListedAdapter& entry : entries) LogAdapter(entry);
  return launcher::addons::GpuParse::Pick(entries);
}

std::optional<launcher::GpuInfo> PosixMachine::GpuFromDrm() const {
  // There is no ranking among the cards: the kernel's first one is the boot display.
  const std::vector<launcher::GpuInfo> gpus = DrmGpus(roots_.drm);
  if (gpus.empty()) return std::nullopt;
  return gpus.front();
}

QList<int> PosixMachine::GameProcesses(const QString& exe_name) {
  const QFileInfo program(exe_name);
  // "/opt/g/wn6.exe" matches only the program in that folder. A bare name, or a relative path such
  // as "g/wn6.exe", counts every process listed under the file's name.
  const bool by_path = program.isAbsolute();
  const QString target = by_path ? InResolvedFolder(program.path(), program.fileName()) : QString();
  QList<int> ids;
  for (const GameProcess& process : ListProcesses(roots_.proc, ProgramName(program.fileName()))) {
    if (!by_path || SamePath(process.path, target)) ids.append(process.pid);
  }
  return ids;
}

void PosixMachine::KillProcess(int pid) { KillGame(pid); }

bool PosixMachine::IsGameRunning(const QString& root) const {
  const QString target = GameExecutable(root);
  for (const GameProcess& process : ListProcesses(roots_.proc, kGameName)) {
    // An unreadable path counts as running here, while GameProcessIds leaves it out. This can
    // therefore be true while that list is empty.
    if (!process.path || SamePath(process.path, target)) return true;
  }
  return false;
}

QList<int> PosixMachine::GameProcessIds(const QString& root) const {
  const QString target = GameExecutable(root);
  QList<int> ids;
  for (const GameProcess& process : ListProcesses(roots_.proc, kGameName)) {
    if (SamePath(process.path, target)) ids.append(process.pid);
  }
  return ids;
}

bool PosixMachine::KillGame(int pid) const {
  // The pidfd pins the process before its name is read: if the id is recycled after this,
  // the pidfd still names the old process, and the liveness test below sees it gone.
  const update::UniqueFd process(PidfdOpen(pid));
  if (!process) {
    // No such process means it has already ended, which is the result the caller wants.
    if (errno == ESRCH) return true;
    Log::Warn(QStringLiteral("could not end pid ") + QString::number(pid) + QStringLiteral(": ") +
              ErrnoText());
    return false;
  }
  const std::optional<QString> name = ProcessName(roots_.proc, pid);
  // Signal 0 delivers nothing and only asks whether the pinned process still exists. If it does,
  // its id cannot have been reused, so the name read just before belongs to it. Testing before
  // reading the name would leave a gap in which the id could pass to another program.
  if (PidfdSendSignal(process.Get(), 0) != 0 && errno == ESRCH) return true;
  // A name that is missing or different ends here with false, before a real signal is sent.
  if (!name || name->compare(kGameName, Qt::CaseInsensitive) != 0) return false;
  // ESRCH means the process ended by itself after the test above, so it is no failure and the wait
  // below still runs.
  if (PidfdSendSignal(process.Get(), SIGKILL) != 0 && errno != ESRCH) {
    Log::Warn(QStringLiteral("could not end pid ") + QString::number(pid) + QStringLiteral(": ") +
              ErrnoText());
    return false;
  }
  try {
    // SIGKILL returns before the process is gone, so the answer comes from waiting on the pidfd,
    // bounded by kill_wait.
    return WaitPidfdEnded(process.Get(), roots_.kill_wait);
  } catch (const std::system_error& error) {
    Log::Warn(QStringLiteral("could not end pid ") + QString::number(pid) + QStringLiteral(": ") +
              QString::fromStdString(error.code().message()));
    return false;
  }
}

std::optional<QString> PosixMachine::MachineGuid() const {
  return MachineIdFile(roots_.machine_id).MachineGuid();
}

}  // namespace wn6::app
