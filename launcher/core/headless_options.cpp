/*
 * Turns the argument list into the options of a headless run, and options back into one line of
 * text. Parse drives an ArgumentWalk: Next moves to an option, Value or Choice consume the
 * argument behind it, and a bad argument leaves through Fail as an exception. The mode is settled
 * only after the walk, because a later option can override an earlier one and "--gfx-mode" can
 * imply a mode by itself.
 */
#include "launcher/core/headless_options.h"

#include "update/base/errors.h"

namespace wn6::launcher {

namespace {

using wn6::update::ArgumentException;

// The order here is the order shown in the "takes on | off | status | recheck" message. Entries
// must be lower case, because Choice lower-cases the value before it looks here.
const QStringList& DxvkActions() {
  static const QStringList choices{QStringLiteral("on"), QStringLiteral("off"),
                                   QStringLiteral("status"), QStringLiteral("recheck")};
  return choices;
}

const QStringList& GfxModes() {
  static const QStringList choices{QStringLiteral("auto"), QStringLiteral("a"), QStringLiteral("b"),
                                   QStringLiteral("c")};
  return choices;
}

[[noreturn]] void Fail(const QString& message) { throw ArgumentException(message.toStdString()); }

QString BoolText(bool value) { return value ? QStringLiteral("True") : QStringLiteral("False"); }

// Walks the argument list, handing out option values as options ask for them.
class ArgumentWalk {
 public:
  // Keeps a reference, not a copy, so the list must outlive the walk.
  explicit ArgumentWalk(const QStringList& args) : args_(args) {}

  // The index starts at -1, so the first call lands on argument 0. Option and Raw may be called
  // only after this has answered true.
  bool Next() { return ++index_ < args_.size(); }
  QString Option() const { return args_[index_].toLower(); }
  const QString& Raw() const { return args_[index_]; }

  // An empty value is no value: an empty folder would quietly mean the default game folder.
  QString Value() {
    if (index_ + 1 >= args_.size() || args_[index_ + 1].isEmpty())
      Fail(Option() + QStringLiteral(" needs a value"));
    // Steps onto the value, so the following Next goes past it and the value is not read as an
    // option of its own.
    return args_[++index_];
  }

  QString Choice(const QStringList& choices) {
    // Read before Value moves the index. Afterwards Option would answer the value, and "--gfx
    // maybe" would be reported as "maybe takes ..." instead of "--gfx takes ...".
    const QString option = Option();
    const QString value = Value().toLower();
    if (!choices.contains(value))
      Fail(option + QStringLiteral(" takes ") + choices.join(QStringLiteral(" | ")));
    return value;
  }

  void SkipValueIfAny() {
    if (index_ + 1 < args_.size()) ++index_;
  }

 private:
  const QStringList& args_;
  qsizetype index_ = -1;
};

}  // namespace

QString ToString(HeadlessMode mode) {
  switch (mode) {
    case HeadlessMode::Check:
      return QStringLiteral("Check");
    case HeadlessMode::Update:
      return QStringLiteral("Update");
    case HeadlessMode::Repair:
      return QStringLiteral("Repair");
    case HeadlessMode::Adopt:
      return QStringLiteral("Adopt");
    case HeadlessMode::Play:
      return QStringLiteral("Play");
    case HeadlessMode::SelfUpdate:
      return QStringLiteral("SelfUpdate");
    case HeadlessMode::Dxvk:
      return QStringLiteral("Dxvk");
    case HeadlessMode::Gpu:
      return QStringLiteral("Gpu");
    case HeadlessMode::GfxProbe:
      return QStringLiteral("GfxProbe");
  }
  // Each named mode has returned above; a value cast from some other number prints as that number.
  return QString::number(static_cast<int>(mode));
}

QString HeadlessOptions::ToString() const {
  // Joined piece by piece: a folder may hold "%1", which a placeholder pass would replace.
  const auto text = [](const std::optional<QString>& value) { return value.value_or(QString()); };
  return QStringLiteral("HeadlessOptions { Mode = ") + wn6::launcher::ToString(mode) +
         QStringLiteral(", Dir = ") + text(dir) + QStringLiteral(", AdoptFolder = ") +
         text(adopt_folder) + QStringLiteral(", Fake = ") + BoolText(fake) +
         QStringLiteral(", DxvkAction = ") + text(dxvk_action) + QStringLiteral(", DxvkMode = ") +
         text(dxvk_mode) + QStringLiteral(", KeepDozen = ") + BoolText(keep_dozen) +
         QStringLiteral(", GfxFrom = ") + text(gfx_from) + QStringLiteral(", GfxWatch = ") +
         BoolText(gfx_watch) + QStringLiteral(", GfxKeepDozen = ") + BoolText(gfx_keep_dozen) +
         QStringLiteral(", Yes = ") + BoolText(yes) + QStringLiteral(" }");
}

std::optional<HeadlessOptions> HeadlessOptions::Parse(const QStringList& args) {
  HeadlessOptions options;
  std::optional<HeadlessMode> mode;  // the last mode option wins
  // Held aside until the mode is known: in "--gfx on --check" the check wins, and the action must
  // then stay out of the options.
  std::optional<QString> dxvk_action;
  const auto select = [&](HeadlessMode m) { mode = m; };

  ArgumentWalk walk(args);
  while (walk.Next()) {
    const QString option = walk.Option();
    if (option == u"--check") {
      select(HeadlessMode::Check);
    } else if (option == u"--update") {
      select(HeadlessMode::Update);
    } else if (option == u"--repair") {
      select(HeadlessMode::Repair);
    } else if (option == u"--adopt") {
      options.adopt_folder = walk.Value();
      select(HeadlessMode::Adopt);
    } else if (option == u"--play") {
      select(HeadlessMode::Play);
    } else if (option == u"--self-update") {
      select(HeadlessMode::SelfUpdate);
    } else if (option == u"--gfx" || option == u"--dxvk") {
      dxvk_action = walk.Choice(DxvkActions());
      select(HeadlessMode::Dxvk);
    } else if (option == u"--gfx-mode") {
      // Selects no mode here, so "--check --gfx-mode c" stays a check that carries the graphics
      // mode along.
      options.dxvk_mode = walk.Choice(GfxModes());
    } else if (option == u"--gpu") {
      select(HeadlessMode::Gpu);
    } else if (option == u"--gfx-probe") {
      select(HeadlessMode::GfxProbe);
    } else if (option == u"--gfx-probe-keep-dozen") {
      options.keep_dozen = true;
      select(HeadlessMode::GfxProbe);
    } else if (option == u"--gfx-watch") {
      options.gfx_watch = true;
    } else if (option == u"--gfx-keep-dozen") {
      options.gfx_keep_dozen = true;
    } else if (option == u"--gfx-from") {
      options.gfx_from = walk.Value();
    } else if (option == u"--dir") {
      options.dir = walk.Value();
    } else if (option == u"--fake") {
      options.fake = true;
    } else if (option == u"--yes") {
      options.yes = true;
    } else if (option == u"--wait-pid") {
      // Handed on by the launcher this one replaced; its process id is not ours to judge.
      walk.SkipValueIfAny();
    } else if (option == u"--updated") {
      // Also handed on after a self-update; it selects nothing.
    } else {
      // Uses the raw spelling, so "--VeRbOsE" is reported as it was typed.
      Fail(QStringLiteral("unknown option ") + walk.Raw());
    }
  }

  // "--gfx-mode b" alone becomes mode Dxvk, and the default below then gives it the action
  // "status".
  if (!mode && options.dxvk_mode) mode = HeadlessMode::Dxvk;
  // Options such as "--dir" or "--yes" do not make a headless run by themselves; without a mode
  // their values are dropped and the window starts.
  if (!mode) return std::nullopt;
  options.mode = *mode;
  if (options.mode == HeadlessMode::Dxvk)
    options.dxvk_action = dxvk_action.value_or(QStringLiteral("status"));
  return options;
}

}  // namespace wn6::launcher
