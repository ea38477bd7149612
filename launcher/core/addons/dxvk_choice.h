#pragma once

// The automatic choice of a graphics add-on build: the candidates are probed one after
// another, best first, until one creates a device on the machine's own GPU.

#include <QString>

#include <functional>
#include <optional>
#include <stop_token>

#include <qcoro/qcorotask.h>

#include "launcher/core/addons/dxvk_probe.h"
#include "launcher/core/config/dxvk_auto_state.h"
#include "update/format/addon_index.h"

namespace wn6::launcher::addons {

// Makes every file of a version present and verified in the local cache; gives the folder
// holding them.
using EnsureBuild =
    std::function<QCoro::Task<QString>(const update::AddonVersion& version, std::stop_token)>;

struct ChoiceServices {
  EnsureBuild ensure;
  IDxvkProbe& probe;
  std::function<void(const QString&)> log;
};

// Probes the candidates of `addon` (null: none) in order, skipping the modes that failed in
// the game here, and records the outcome in `state` (pick and probe lines); the caller saves
// it. A probe or cache error is an Error result and the next candidate is tried; only a
// cancellation or a full disk (update::IsDiskFull, rethrown with `state.pick` unchanged)
// ends the choice early. Null when no candidate works. A build that cannot be
// loaded on this system at all (DxvkProbeResult::IsNotApplicable) is neither a working nor a
// failed mode: when every probed candidate is such a build, the pick is left unset (no
// judgement was possible) instead of empty (no mode works).
QCoro::Task<std::optional<update::AddonVersion>> ChooseAsync(
    const update::Addon* addon, ChoiceServices services, DxvkAutoState& state,
    std::uint32_t gpu_vendor_id, bool keep_dozen, std::stop_token token);

}  // namespace wn6::launcher::addons
