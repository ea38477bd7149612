#pragma once

// The simulation's settings as the start-up makes them: the defaults, with the release id
// and the run's length taken from the environment.
//   "WN6_FAKE_LATEST": when set and not empty, the release the simulated servers offer.
//   "WN6_FAKE_SECONDS": a number of seconds, written the invariant way (white space around
//   it, a sign, a decimal point, thousands separators and an exponent allowed), clamped to
//   0.1..600; anything else, and not-a-number, leaves 8 s.

#include <QString>
#include <QStringView>

#include <optional>

#include "launcher/core/updater/fake_game_updater.h"

namespace wn6::launcher::updater {

inline constexpr char kFakeLatestVariable[] = "WN6_FAKE_LATEST";
inline constexpr char kFakeSecondsVariable[] = "WN6_FAKE_SECONDS";

// A floating-point number in the invariant culture's form: [ws][sign]digits with "," between
// digits of the whole part[.digits][(e|E)[sign]digits][ws], or "NaN", "Infinity" (with a
// sign) and "∞", ignoring case. None for anything else. Huge exponents give infinity, tiny
// ones zero.
std::optional<double> ParseInvariantDouble(QStringView text);

// The settings from the two values (none: the variable is not set).
FakeGameUpdater::Options FakeOptionsFrom(const std::optional<QString>& latest,
                                         const std::optional<QString>& seconds);

// The settings from this process's environment.
FakeGameUpdater::Options FakeOptionsFromEnvironment();

}  // namespace wn6::launcher::updater
