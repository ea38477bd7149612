#pragma once

// The launcher's shortcuts: desktop entries ("hWN6.desktop") on the user's desktop and in
// the applications menu, where the Windows build writes shell links. Each is written whole
// through a flushed twin, so a crash leaves the old entry or the new one.
//
// A folder name must never change what a shortcut runs. The command line is built by the
// Desktop Entry rules: the program double-quoted with "\"", "`", "$" and "\\" escaped inside,
// "%" doubled (no field codes), and then every backslash doubled again for the string value
// the key holds. A path with a control character is refused: no escape of a value may
// carry one, and a line feed would start a key of its own.

#include <QString>
#include <QStringList>

#include <filesystem>
#include <string>

#include "update/folder/file_operations.h"

namespace wn6::app {

class Shortcuts final {
 public:
  Shortcuts() = delete;

  // Writes the entry at `link_path` (its folder created 0755 when missing): Name = the file
  // name without ".desktop", Comment = `description`, Exec = `target` and `arguments`,
  // Path = `working_folder`. ArgumentException for a control character; LocalFileException
  // when the folder or the file cannot be written.
  static void Create(const std::filesystem::path& link_path, const QString& target,
                     const QString& working_folder, const QString& description,
                     const QStringList& arguments = {},
                     update::IFileOperations& operations = update::SystemFileOperations());

  // The entry's text.
  static std::string EntryText(const QString& name, const QString& target,
                               const QString& working_folder, const QString& description,
                               const QStringList& arguments);

  // The Exec key's value, escaped for the file.
  static QString ExecValue(const QString& target, const QStringList& arguments);
  // A text as a string value of the file ("\\" for a backslash).
  static QString StringValue(const QString& text);
};

}  // namespace wn6::app
