#pragma once

// Where the player's settings live between runs. FileSettingsStore keeps them in
// "hWN6Launcher.settings.json" in a folder of the application's choice; MemorySettingsStore
// keeps them for the run only (a folder override must not change the saved settings).

#include <QString>

#include <cstdint>
#include <string>

#include "launcher/core/config/launcher_settings.h"
#include "update/folder/file_operations.h"

namespace wn6::launcher {

class ISettingsStore {
 public:
  virtual ~ISettingsStore() = default;
  // Never fails for a missing or damaged file: those give normalised defaults.
  virtual LauncherSettings Load() = 0;
  virtual void Save(const LauncherSettings& settings) = 0;
};

class FileSettingsStore final : public ISettingsStore {
 public:
  static constexpr const char* kFileName = "hWN6Launcher.settings.json";
  // A copy of a file that is there but not readable as settings, made before the defaults
  // can be saved over it (the last such file).
  static constexpr const char* kUnreadableFileName = "hWN6Launcher.settings.json.bad";

  // `operations` must outlive the store.
  explicit FileSettingsStore(QString folder,
                             update::IFileOperations& operations = update::SystemFileOperations());

  const QString& Path() const { return path_; }

  // A missing file, the document null, malformed JSON, a wrong kind of value, a link or
  // another non-regular file, or a read error give defaults (the file is left as it is; one
  // that is malformed or holds a wrong kind of value is copied to kUnreadableFileName). A
  // refused read (permission) throws wn6::update::LocalFileException.
  LauncherSettings Load() override;

  // Replaces the file atomically through "<file>.tmp" (see update/folder/atomic_file.h), so
  // a crash leaves the old or the new settings, never a partial or empty file. A link in
  // place of either file is replaced, never followed. Failures throw
  // wn6::update::LocalFileException and leave the old file as it was.
  void Save(const LauncherSettings& settings) override;

 private:
  void KeepUnreadable(const std::string& text);

  QString folder_;
  QString path_;
  update::IFileOperations& operations_;
};

class MemorySettingsStore final : public ISettingsStore {
 public:
  explicit MemorySettingsStore(LauncherSettings settings = {});

  LauncherSettings Load() override { return settings_; }
  void Save(const LauncherSettings& settings) override;

  std::int32_t SaveCount() const { return save_count_; }

 private:
  LauncherSettings settings_;
  std::int32_t save_count_ = 0;
};

}  // namespace wn6::launcher
