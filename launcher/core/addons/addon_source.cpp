/*
 * Finishes at once with the version it was given, marked as working, without looking at the build
 * folder or the stop token.
 */
#include "launcher/core/addons/addon_source.h"

namespace wn6::launcher::addons {

QCoro::Task<DxvkProbeResult> AssumeWorksProbe::ProbeAsync(QString version, QString build_folder,
                                                          bool keep_dozen, std::stop_token token) {
  (void)build_folder;
  (void)keep_dozen;
  (void)token;
  co_return DxvkProbeResult{std::move(version), true, {}};
}

}  // namespace wn6::launcher::addons
