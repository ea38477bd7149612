#pragma once

// Whether a build of the graphics layer creates a Direct3D 11 device on this machine, tried
// where a crash or a hang cannot hurt the launcher: in a child, the launcher's own executable
// started with "--gfx-probe-child" and the build's folder. The child loads the folder's
// "dxgi.dll" and "d3d11.dll", creates a device on the first adapter and writes one marked
// answer line; the parent waits at most the time limit, ends the child's whole process group
// on every way out, and turns the answer into a result.
//
// A library that is not an ELF shared object for this machine (the layer's Windows builds)
// is not loaded at all: the answer is "noadapter|" + DxvkProbeResult::kNotApplicable + ...,
// which says nothing about the machine's driver.

#include <QProcessEnvironment>
#include <QString>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string_view>

#include "launcher/core/addons/dxvk_auto.h"
#include "launcher/core/addons/dxvk_probe.h"

namespace wn6::app {

struct PosixDxvkProbeOptions {
  QString executable;  // the launcher's own file
  std::chrono::milliseconds time_limit = launcher::addons::DxvkAuto::kProbeTimeout;
  // How long a child that answered may take to end before its group is killed.
  std::chrono::milliseconds exit_wait{3000};
  // Longest line of the child's output that is looked at.
  std::size_t max_line_bytes = 16 * 1024;
  // The environment the child's starts from; none: this process's own, read at each probe.
  std::optional<QProcessEnvironment> environment;
};

class PosixDxvkProbe final : public launcher::addons::IDxvkProbe {
 public:
  // The child's parent as the parent started it; a child whose parent is another by the time
  // it has asked to die with it ends at once.
  static constexpr std::string_view kParentVariable = "WN6_GFX_PROBE_PARENT";

  explicit PosixDxvkProbe(PosixDxvkProbeOptions options) : options_(std::move(options)) {}

  // Runs Probe on a worker thread.
  QCoro::Task<launcher::addons::DxvkProbeResult> ProbeAsync(QString version, QString build_folder,
                                                            bool keep_dozen,
                                                            std::stop_token token) override;

  // The whole probe on the calling thread. A child that cannot be started throws its
  // std::system_error; a stop throws update::OperationCanceled once the child is gone.
  launcher::addons::DxvkProbeResult Probe(const QString& version, const QString& build_folder,
                                          bool keep_dozen, std::stop_token token) const;

  // `own` with the game's graphics variables for `build_folder` set, the dzn driver left
  // as `own` has it when `keep_dozen`, and the loader's debug output off.
  static QProcessEnvironment ChildEnvironment(const QProcessEnvironment& own,
                                              const QString& build_folder, bool keep_dozen);

  // "0x" and the eight upper-case hexadecimal digits of the 32-bit value.
  static QString Hr(std::int32_t hr);

  // The child's side, in the child process: always 0.
  static int RunChild(const QString& build_folder);

  // Writes each answer as one marked line, in one write, on the descriptor it was given.
  class MarkerWriter {
   public:
    explicit MarkerWriter(int fd) : fd_(fd) {}
    void Write(std::string_view answer) const;

   private:
    int fd_;
  };

 private:
  PosixDxvkProbeOptions options_;
};

}  // namespace wn6::app
