#pragma once

// The progress lines of a headless run: "[<State>] <StateText>", and while progress shows,
// " <percent>% <ProgressDetail>". A line whose state part repeats the last one is printed at
// most once a second, so a long download writes one line a second, not one per report.
// Each line reads the view model as it stands at the notification; the view model raises a
// change of state, text and figures only once all of it is stored, so a line shows one
// moment, never a new state beside the last state's text.

#include <QDateTime>
#include <QMetaObject>
#include <QString>

#include "launcher/core/async/clock.h"
#include "launcher/core/headless.h"

namespace wn6::launcher {

class LauncherViewModel;

class HeadlessProgressPrinter final {
 public:
  // Follows `view_model`'s propertyChanged until destroyed. `clock` must outlive it.
  HeadlessProgressPrinter(LauncherViewModel& view_model, Headless::LineWriter write_line,
                          const async::IClock& clock);
  ~HeadlessProgressPrinter();
  HeadlessProgressPrinter(const HeadlessProgressPrinter&) = delete;
  HeadlessProgressPrinter& operator=(const HeadlessProgressPrinter&) = delete;

  void PrintProgress(const QString& property_name);

 private:
  LauncherViewModel& view_model_;
  Headless::LineWriter write_line_;
  const async::IClock& clock_;
  QString last_text_;
  QDateTime last_print_;
  QMetaObject::Connection connection_;
};

}  // namespace wn6::launcher
