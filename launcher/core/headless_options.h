#pragma once

// The command line of a launcher run without its window. Parse answers the options of a
// headless run, none to start the window, or throws ArgumentException with the message the
// start-up prints above the usage text.

#include <QString>
#include <QStringList>

#include <optional>

namespace wn6::launcher {

enum class HeadlessMode {
  Check = 0,
  Update = 1,
  Repair = 2,
  Adopt = 3,
  Play = 4,
  SelfUpdate = 5,
  Dxvk = 6,
  Gpu = 7,
  GfxProbe = 8,
};

QString ToString(HeadlessMode mode);

struct HeadlessOptions {
  HeadlessMode mode = HeadlessMode::Check;
  std::optional<QString> dir;           // "--dir": game folder for this run
  std::optional<QString> adopt_folder;  // "--adopt": folder to adopt
  bool fake = false;                    // "--fake": simulated update engine
  std::optional<QString> dxvk_action;   // mode Dxvk only: "on", "off", "status", "recheck"
  std::optional<QString> dxvk_mode;     // "--gfx-mode": "auto", "a", "b", "c"
  bool keep_dozen = false;              // "--gfx-probe-keep-dozen"
  std::optional<QString> gfx_from;      // "--gfx-from": folder of local add-on builds
  bool gfx_watch = false;               // "--gfx-watch"
  bool gfx_keep_dozen = false;          // "--gfx-keep-dozen"
  bool yes = false;                     // "--yes": confirm in mode Dxvk

  bool operator==(const HeadlessOptions&) const = default;
  // "HeadlessOptions { Mode = ..., Dir = ..., ... , Yes = ... }"
  QString ToString() const;

  // Options are matched ignoring case, folder values keep theirs, choice values are stored
  // lower-cased. Throws wn6::update::ArgumentException on an unknown option, a missing
  // or empty value or a value outside an option's choices.
  static std::optional<HeadlessOptions> Parse(const QStringList& args);
};

}  // namespace wn6::launcher
