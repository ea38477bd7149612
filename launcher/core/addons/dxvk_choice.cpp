#include "launcher/core/addons/dxvk_choice.h"

#include <exception>

#include "launcher/core/addons/dxvk_auto.h"
#include "update/base/errors.h"

namespace wn6::launcher::addons {
namespace {

DxvkProbeResult ErrorResult(const QString& mode, const std::exception& error) {
  return {.mode = mode,
          .status = DxvkProbeStatus::Error,
          .detail = QString::fromStdString(update::TypeNameOf(error)) + QStringLiteral(": ") +
                    QString::fromUtf8(error.what())};
}

}  // namespace

QCoro::Task<std::optional<update::AddonVersion>> ChooseAsync(
    const update::Addon* addon, ChoiceServices services, DxvkAutoState& state,
    std::uint32_t gpu_vendor_id, bool keep_dozen, std::stop_token token) {
  state.probes.clear();
  bool judged = false;  // some probe said something about this machine
  bool probed = false;
  for (const update::AddonVersion& version : DxvkAuto::OrderCandidates(addon)) {
    const QString text = QString::fromStdString(version.version);
    if (DxvkAuto::HasFailed(state, text)) {
      services.log(QStringLiteral("gfx probe ") + DxvkAuto::ModeLetter(text) +
                   QStringLiteral(": skipped (failed in the game on this driver)"));
      continue;
    }
    DxvkProbeResult result;
    try {
      const QString folder = co_await services.ensure(version, token);
      result = co_await services.probe.ProbeAsync(text, folder, keep_dozen, token);
    } catch (const update::OperationCanceled&) {
      throw;
    } catch (const std::exception& error) {
      // A build that did not fit on the disk says nothing about the driver, and every later
      // candidate would meet the same full disk: the choice stops for the player to make room.
      if (update::IsDiskFull(std::current_exception())) throw;
      result = ErrorResult(text, error);
    }
    result = DxvkAuto::CheckAdapter(result, gpu_vendor_id);
    services.log(QStringLiteral("gfx probe ") + result.ToString());
    state.probes.push_back(result.ToString());
    probed = true;
    if (result.IsNotApplicable()) continue;
    judged = true;
    if (result.status == DxvkProbeStatus::Ok) {
      state.pick = text;
      co_return version;
    }
  }
  // A build that cannot even be loaded here neither works nor fails: when that is all the
  // probes saw, the pick stays unknown rather than "no mode works", which would tell the
  // player to update a driver nobody tested. The add-on stays off all the same, and the
  // next decision probes again (cheaply: nothing is loaded) in case the index changed.
  if (probed && !judged) {
    state.pick.reset();
    co_return std::nullopt;
  }
  state.pick = QString(QLatin1StringView(""));
  co_return std::nullopt;
}

}  // namespace wn6::launcher::addons
