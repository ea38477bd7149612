/*
 * Builds the text of a desktop entry in memory, then puts it on disk in one atomic write. Create
 * takes the entry's name from the link path and EntryText fills the template; the command line is
 * first quoted word by word in ExecValue, and all four inserted values pass through StringValue.
 * The text is finished before a folder is made, so a refused character leaves the disk untouched.
 */
#include "app/os/posix/shortcuts.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "update/base/errno_text.h"
#include "update/base/errors.h"
#include "update/folder/atomic_file.h"

namespace wn6::app {

namespace {

namespace fs = std::filesystem;

// Checks UTF-16 units, so tab and line feed are refused along with the rest below 0x20, while 0x80
// and above pass.
void RefuseControl(const QString& text) {
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if (u < 0x20 || u == 0x7F) {
      throw update::ArgumentException("a shortcut cannot hold a control character: '" +
                                      text.toStdString() + "'");
    }
  }
}

// One argument of the command line, quoted by the Desktop Entry rules.
QString QuotedArgument(const QString& argument) {
  RefuseControl(argument);
  // The quotes are added even around an empty argument, which then stays a word of its own ("")
  // and keeps its place.
  QString quoted = QStringLiteral("\"");
  for (const QChar c : argument) {
    if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
        c == QLatin1Char('\\')) {
      quoted += QLatin1Char('\\');
    }
    quoted += c;
  }
  quoted += QLatin1Char('"');
  // A lone "%" would be read as a field code.
  quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
  return quoted;
}

void MakeFolders(const fs::path& folder) {
  std::error_code error;
  // A folder that already exists is no error here; the non-throwing form lets a failure be
  // reported with the folder's name.
  fs::create_directories(folder, error);
  if (error) {
    throw update::LocalFileException("cannot create folder '" + folder.string() +
                                     "': " + update::ErrnoText(error.value()));
  }
}

}  // namespace

QString Shortcuts::StringValue(const QString& text) {
  RefuseControl(text);
  QString value = text;
  value.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
  return value;
}

QString Shortcuts::ExecValue(const QString& target, const QStringList& arguments) {
  QStringList words{QuotedArgument(target)};
  for (const QString& argument : arguments) words << QuotedArgument(argument);
  // Quoting comes before string escaping because a reader undoes them in the opposite order: the
  // argument a\b is "a\\b" after quoting and "a\\\\b" in the file.
  return StringValue(words.join(QLatin1Char(' ')));
}

std::string Shortcuts::EntryText(const QString& name, const QString& target,
                                 const QString& working_folder, const QString& description,
                                 const QStringList& arguments) {
  // One arg call with all four values replaces the markers in a single pass. With chained calls, a
  // name holding "%2" would have the description put into it.
  const QString text = QStringLiteral(
                           "[Desktop Entry]\n"
                           "Type=Application\n"
                           "Version=1.0\n"
                           "Name=%1\n"
                           "Comment=%2\n"
                           "Exec=%3\n"
                           "Path=%4\n"
                           "Terminal=false\n"
                           "Categories=Game;\n")
                           .arg(StringValue(name), StringValue(description),
                                ExecValue(target, arguments), StringValue(working_folder));
  return text.toStdString();
}

void Shortcuts::Create(const fs::path& link_path, const QString& target,
                       const QString& working_folder, const QString& description,
                       const QStringList& arguments, update::IFileOperations& operations) {
  // Only the last extension is dropped: "a.b.desktop" gives the name "a.b".
  const QString name = QString::fromStdString(link_path.stem().string());
  const std::string text = EntryText(name, target, working_folder, description, arguments);
  MakeFolders(link_path.parent_path());
  update::WriteFileAtomic(link_path.parent_path(), link_path.filename().string(), text, operations);
}

}  // namespace wn6::app
