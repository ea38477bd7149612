/*
 * Runs a graphics build in a child process and turns what it prints, or fails to print, into a
 * result. Probe prepares the environment, starts the child, reads until the deadline, gives the
 * child a short time to exit and only then parses the answer. ProbeAsync moves that same sequence
 * to a worker thread. Probes share nothing but the options, which are only read.
 */
#include "app/os/posix/posix_dxvk_probe.h"

#include <unistd.h>

#include <QFile>

#include <cmath>
#include <string>
#include <vector>

#include "app/os/posix/probe_output.h"
#include "app/os/posix/probe_process.h"
#include "launcher/core/async/run_blocking.h"

namespace wn6::app {

namespace {

using launcher::addons::DxvkAuto;
using launcher::addons::DxvkProbeResult;
using launcher::addons::DxvkProbeStatus;
using Clock = std::chrono::steady_clock;

const QString kDisableVariable = QStringLiteral("VK_LOADER_DRIVERS_DISABLE");

std::vector<std::string> EnvironmentEntries(const QProcessEnvironment& env) {
  std::vector<std::string> entries;
  for (const QString& entry : env.toStringList()) entries.push_back(entry.toStdString());
  return entries;
}

DxvkProbeResult TimeoutResult(const QString& version, std::chrono::milliseconds limit) {
  // Rounds to the nearest second, halves upwards: 1500 ms is reported as 2 s, 1400 ms as 1 s.
  const long seconds = std::lround(static_cast<double>(limit.count()) / 1000.0);
  return {.mode = version,
          .status = DxvkProbeStatus::Timeout,
          .detail = QStringLiteral("no answer in %1 s, ended").arg(seconds)};
}

QString Elapsed(Clock::time_point started) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  return QString::number(ms.count()) + QStringLiteral(" ms");
}

}  // namespace

QCoro::Task<DxvkProbeResult> PosixDxvkProbe::ProbeAsync(QString version, QString build_folder,
                                                        bool keep_dozen, std::stop_token token) {
  // The job owns its strings but holds the probe by pointer, so the probe must outlive the task.
  auto job = [this, version = std::move(version), build_folder = std::move(build_folder),
              keep_dozen](std::stop_token stop) {
    return Probe(version, build_folder, keep_dozen, std::move(stop));
  };
  co_return co_await launcher::async::RunBlocking(std::move(token), std::move(job));
}

DxvkProbeResult PosixDxvkProbe::Probe(const QString& version, const QString& build_folder,
                                      bool keep_dozen, std::stop_token token) const {
  const QProcessEnvironment own =
      options_.environment.value_or(QProcessEnvironment::systemEnvironment());
  QProcessEnvironment env = ChildEnvironment(own, build_folder, keep_dozen);
  // Set after ChildEnvironment so that an inherited value cannot survive; the child compares it
  // with getppid and leaves when they differ.
  env.insert(QString::fromLatin1(kParentVariable.data(), kParentVariable.size()),
             QString::number(::getpid()));
  const std::filesystem::path folder(QFile::encodeName(build_folder).toStdString());

  // Taken before the spawn, so starting the process counts towards both the time limit and the
  // reported time.
  const Clock::time_point started = Clock::now();
  ProbeProcess child =
      ProbeProcess::Spawn(QFile::encodeName(options_.executable).toStdString(),
                          {"--gfx-probe-child", QFile::encodeName(build_folder).toStdString()},
                          folder, EnvironmentEntries(env));
  const AnswerRead read = ReadAnswer({.out = child.Stdout(), .err = child.Stderr()},
                                     started + options_.time_limit, options_.max_line_bytes, token);
  if (read.end == AnswerEnd::TimedOut) return TimeoutResult(version, options_.time_limit);

  const std::optional<int> exit_code = child.WaitExit(options_.exit_wait);
  // A child still running after exit_wait loses its group, but an answer it already gave is used
  // all the same.
  if (!exit_code) child.KillGroup();
  DxvkProbeResult result = DxvkProbeResult::Parse(version, read.answer);
  if (!read.answer && exit_code) {
    result.detail = QStringLiteral("exited ") + Hr(*exit_code) + QStringLiteral(" without answer");
  }
  const QString elapsed = Elapsed(started);
  // After 12 ms, "desc 0x80004005" becomes "desc 0x80004005, 12 ms"; a missing or empty detail
  // becomes "12 ms".
  result.detail = result.detail && !result.detail->isEmpty()
                      ? *result.detail + QStringLiteral(", ") + elapsed
                      : elapsed;
  return result;
}

QProcessEnvironment PosixDxvkProbe::ChildEnvironment(const QProcessEnvironment& own,
                                                     const QString& build_folder, bool keep_dozen) {
  QProcessEnvironment env = own;
  const std::optional<QString> inherited =
      own.contains(kDisableVariable) ? std::optional(own.value(kDisableVariable)) : std::nullopt;
  const QProcessEnvironment game = DxvkAuto::GameEnvironment(build_folder, inherited);
  for (const QString& name : game.keys()) env.insert(name, game.value(name));
  // Undoes the driver entry the game's variables brought in: an inherited "nv*" is put back in
  // place of "nv*,*dzn*", and without a non-empty inherited list the variable goes.
  if (keep_dozen) {
    if (inherited && !inherited->isEmpty()) {
      env.insert(kDisableVariable, *inherited);
    } else {
      env.remove(kDisableVariable);
    }
  }
  env.remove(QStringLiteral("VK_LOADER_DEBUG"));
  return env;
}

QString PosixDxvkProbe::Hr(std::int32_t hr) {
  // The cast makes -1 come out as FFFFFFFF instead of a signed number; the prefix stays outside
  // toUpper to keep its small x.
  return QStringLiteral("0x") + QStringLiteral("%1")
                                    .arg(static_cast<std::uint32_t>(hr), 8, 16, QLatin1Char('0'))
                                    .toUpper();
}

}  // namespace wn6::app
