#pragma once

// The policy behind the automatic graphics mode, free of state: what the game and the probe
// child get in their environment, where the mode keeps its files in the game folder, how a
// start is judged, which builds are tried in which order, which probe answers count, and how
// what was learnt is forgotten when the adapter or its driver changes.

#include <QDateTime>
#include <QProcessEnvironment>
#include <QString>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "launcher/core/addons/dxvk_probe.h"
#include "launcher/core/config/dxvk_auto_state.h"
#include "launcher/core/machine_info.h"
#include "update/format/addon_index.h"

namespace wn6::launcher::addons {

// What the game's player log says about its graphics device so far.
struct DeviceProgressResult {
  std::int64_t size = -1;  // of the log; -1 without one
  bool passed = false;     // the game went on after creating its device

  bool operator==(const DeviceProgressResult&) const = default;
};

enum class StartVerdict { Works = 0, Undecided = 1, Failed = 2 };

class DxvkAuto final {
 public:
  DxvkAuto() = delete;

  static constexpr std::chrono::seconds kProbeTimeout{10};
  // Longest time a starting game may go without device progress.
  static constexpr std::chrono::seconds kWatchdogLimit{105};
  // Age after which recorded step-downs are forgotten.
  static constexpr std::chrono::days kFailedExpiry{14};
  // What the add-on leaves next to the game; deleted before each start.
  static constexpr std::array<std::string_view, 4> kByProducts = {"wn6_d3d11.log", "wn6_dxgi.log",
                                                                  "wn6_d3d9.log", "wn6.dxvk-cache"};
  // A player log larger than this has long passed device creation; it is not read.
  static constexpr std::int64_t kMaxPlayerLogRead = 4 * 1024 * 1024;

  // "off" for none or empty; "A", "B", "C" for the modes "a", "b", "c" and their versions
  // "3.0.2", "1.10.3", "1.7.3"; "M" for anything else. Exact comparison: "A" is "M".
  static QString ModeLetter(const std::optional<QString>& version_or_mode);

  // The Vulkan loader's disabled-driver list with the driver that runs on Direct3D 12 added,
  // unless the list already disables it or everything.
  static QString WithDzn(const std::optional<QString>& value);

  // The variables for the game and the probe child: the dzn driver off, the add-on's log
  // off, and its state cache in `state_cache_path` when one is given.
  static QProcessEnvironment GameEnvironment(const std::optional<QString>& state_cache_path,
                                             const std::optional<QString>& inherited_disable);

  // "<game root>/.hwn6/gfx", created when missing (a failure to create it is left for the
  // user of the path to meet).
  static QString GfxFolder(const QString& game_root);

  // Deletes the by-products directly in the game root; a file that cannot go is passed over.
  static void DeleteByProducts(const QString& game_root);

  static std::optional<QString> FindPlayerLog(const QString& folder, std::int32_t pid,
                                              const std::optional<QDateTime>& started);

  // Whether the game's player log (in "Logs" under the game root) shows it went on after
  // creating its graphics device. Any failure to read it: (-1, false).
  static DeviceProgressResult DeviceProgress(const QString& game_root, std::int32_t pid,
                                             const std::optional<QDateTime>& started);

  // "<vendor>:<device>:<driver>" in lower-case hexadecimal ids, "?" for an unknown driver;
  // "unknown" without an adapter. A driver update changes the key.
  static QString GpuKey(const std::optional<GpuInfo>& gpu);

  // The add-on's versions best first: by label rank, then newest first; a version that is
  // not a semantic version counts as 0.0.0. Empty without an add-on.
  static std::vector<update::AddonVersion> OrderCandidates(const update::Addon* addon);

  // False for software renderers, translation layers and unknown vendors.
  static bool IsRealGpu(const std::optional<QString>& name, std::uint32_t vendor_id);

  // An Ok result on a software adapter, or on another vendor's adapter than the machine's
  // GPU (when that is known), becomes Rejected.
  static DxvkProbeResult CheckAdapter(const DxvkProbeResult& result, std::uint32_t gpu_vendor_id);

  // The verdict on a watched start that ended (or was seen to make progress).
  static StartVerdict Judge(bool passed, std::optional<std::int32_t> exit_code,
                            std::chrono::milliseconds run_time,
                            std::chrono::milliseconds minimum_run_time);

  // Whether `mode` (a version or a mode, compared by letter) crashed or hung the game here.
  static bool HasFailed(const DxvkAutoState& state, const std::optional<QString>& mode);

  // Starts a fresh record when `gpu_key` differs from the stored key (keeping `applied`:
  // the files stay where they are). Tells whether it did; `old_key` gets the stored key.
  static bool Rekey(DxvkAutoState& state, const std::optional<QString>& gpu_key,
                    std::optional<QString>& old_key);
};

}  // namespace wn6::launcher::addons
