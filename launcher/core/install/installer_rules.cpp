/*
 * Brings folder texts into one canonical form and builds the install decisions on it. Normalising
 * trims, takes off quotes, checks the root of the flavour and walks the segments; containment and
 * CheckFolder compare only such results, so "..", doubled separators and mixed slashes are gone
 * before any prefix is tested. CanWrite and its two helpers are the part that touches the disk:
 * they make the missing folders, write a probe and take back what was made. The text rules share
 * no state and can be called in any order.
 */
#include "launcher/core/install/installer_rules.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "update/folder/local_path.h"

namespace wn6::launcher::install {

namespace {

QChar Separator(PathFlavor flavor) {
  return flavor == PathFlavor::Windows ? QLatin1Char('\\') : QLatin1Char('/');
}

Qt::CaseSensitivity Comparison(PathFlavor flavor) {
  return flavor == PathFlavor::Windows ? Qt::CaseInsensitive : Qt::CaseSensitive;
}

bool IsControl(QChar c) {
  const char16_t u = c.unicode();
  return u <= 0x1F || (u >= 0x7F && u <= 0x9F);
}

// A folder name Windows can hold: a game client's folder must be one, whatever the local
// file system allows. POSIX refuses "\" too, which Windows reads as a separator.
bool IsAcceptedSegment(const QString& segment, PathFlavor flavor) {
  static const QString kForbidden = QStringLiteral("<>:\"|?*");
  for (const QChar c : segment) {
    if (IsControl(c) || kForbidden.contains(c)) return false;
    if (flavor == PathFlavor::Posix && c == QLatin1Char('\\')) return false;
  }
  // back() needs a non-empty segment, which SkipEmptyParts in WalkSegments ensures. Only the end
  // is tested, so ".hidden" passes while "b." is refused.
  const QChar last = segment.back();
  return last != QLatin1Char(' ') && last != QLatin1Char('.');
}

// Removes every double quotation mark at both ends.
QString WithoutOuterQuotes(QString text) {
  while (text.startsWith(QLatin1Char('"'))) text.remove(0, 1);
  while (text.endsWith(QLatin1Char('"'))) text.chop(1);
  return text;
}

// The kept segments of `rest`, or none when one is refused.
std::optional<QStringList> WalkSegments(const QString& rest, PathFlavor flavor) {
  // Used as a stack: "/a/b/../c" goes through [a], [a, b] and [a] to [a, c]. A ".." on the empty
  // stack is dropped, which is what stops at the root.
  QStringList kept;
  for (const QString& segment : rest.split(Separator(flavor), Qt::SkipEmptyParts)) {
    // "." and ".." must be handled before IsAcceptedSegment, which would refuse both for ending in
    // a dot.
    if (segment == QLatin1String(".")) continue;
    if (segment == QLatin1String("..")) {
      if (!kept.isEmpty()) kept.removeLast();
      continue;
    }
    // One refused name refuses the whole path, even if a later ".." would have removed it:
    // "/a<b/../c" gives none.
    if (!IsAcceptedSegment(segment, flavor)) return std::nullopt;
    kept.append(segment);
  }
  return kept;
}

std::optional<QString> NormalizeWindows(QString text) {
  text.replace(QLatin1Char('/'), QLatin1Char('\\'));
  // isLetter() also accepts letters outside ASCII, hence the bound of 0x7F. A network path such as
  // "\\server\share" fails here too, as its first character is no letter.
  if (text.size() < 2 || text[0].unicode() > 0x7F || !text[0].isLetter() ||
      text[1] != QLatin1Char(':')) {
    return std::nullopt;
  }
  // "C:games" is relative to the current folder of drive C:, so it is not a full path. A bare "C:"
  // passes and comes out as "C:\".
  if (text.size() > 2 && text[2] != QLatin1Char('\\')) return std::nullopt;
  // The drive prefix is cut off first, because its colon is a forbidden character inside a
  // segment.
  const std::optional<QStringList> kept = WalkSegments(text.mid(2), PathFlavor::Windows);
  if (!kept) return std::nullopt;
  return text[0].toUpper() + QStringLiteral(":\\") + kept->join(QLatin1Char('\\'));
}

std::optional<QString> NormalizePosix(const QString& text) {
  if (!text.startsWith(QLatin1Char('/'))) return std::nullopt;
  const std::optional<QStringList> kept = WalkSegments(text, PathFlavor::Posix);
  if (!kept) return std::nullopt;
  return QLatin1Char('/') + kept->join(QLatin1Char('/'));
}

// Makes "/" an empty text and "C:\" into "C:", so that a caller can append a separator without
// doubling it at a root.
QString WithoutTrailingSeparators(QString text, PathFlavor flavor) {
  while (text.endsWith(Separator(flavor))) text.chop(1);
  return text;
}

bool IsDriveD(const QString& root) {
  return root.size() >= 2 && (root[0] == QLatin1Char('D') || root[0] == QLatin1Char('d')) &&
         root[1] == QLatin1Char(':');
}

// lstat looks at a link itself, so a dangling link counts as existing. Any failure counts as
// missing, including the one for a path below a plain file.
bool Exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

bool WriteProbe(const std::string& folder) {
  const std::string probe = folder + "/" + InstallerRules::kWriteProbePrefix +
                            std::to_string(::getpid()) + InstallerRules::kWriteProbeSuffix;
  // O_EXCL fails when the name is taken, so getting past this line means the file removed below
  // was created by this call.
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  static constexpr char kBytes[] = {1, 2, 3};
  // The results are collected instead of returned at once, so a failed or short write, on a full
  // disk for instance, still closes and deletes the probe.
  const bool written = ::write(fd, kBytes, sizeof kBytes) == static_cast<ssize_t>(sizeof kBytes);
  const bool closed = ::close(fd) == 0;
  const bool deleted = ::unlink(probe.c_str()) == 0;
  return written && closed && deleted;
}

}  // namespace

QString DriveSlot::ToString() const {
  return QStringLiteral("DriveSlot { Root = %1, IsFixed = %2, IsReady = %3 }")
      .arg(root, is_fixed ? QStringLiteral("True") : QStringLiteral("False"),
           is_ready ? QStringLiteral("True") : QStringLiteral("False"));
}

bool InstallerRules::IsLauncherExe(const QString& file_name, PathFlavor flavor) {
  if (flavor == PathFlavor::Windows) {
    QString path = file_name;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString name = path.section(QLatin1Char('/'), -1);
    return name.compare(QLatin1String(kLauncherExeName), Qt::CaseInsensitive) == 0;
  }
  const QString name = file_name.section(QLatin1Char('/'), -1);
  return name.compare(QLatin1String(kLauncherName), Qt::CaseInsensitive) == 0 ||
         name.compare(QLatin1String(kLauncherExeName), Qt::CaseInsensitive) == 0;
}

QString InstallerRules::DefaultInstallFolder(const QString& home) {
  const QString base = NormalizeFolder(home).value_or(QStringLiteral("/"));
  return WithoutTrailingSeparators(base, PathFlavor::Posix) + QStringLiteral("/Games/") +
         QLatin1String(kInstallFolderName);
}

QString InstallerRules::DefaultInstallFolder(const std::vector<DriveSlot>& drives,
                                             const QString& system_drive) {
  const QString tail = QStringLiteral("Games\\") + QLatin1String(kInstallFolderName);
  for (const DriveSlot& drive : drives) {
    // Only the first two characters of the root are looked at, and the answer is spelled with a
    // capital "D:\" even for a root of "d:\".
    if (drive.is_fixed && drive.is_ready && IsDriveD(drive.root)) {
      return QStringLiteral("D:\\") + tail;
    }
  }
  if (const std::optional<QString> system = NormalizeFolder(system_drive, PathFlavor::Windows)) {
    return WithoutTrailingSeparators(*system, PathFlavor::Windows) + QLatin1Char('\\') + tail;
  }
  return QStringLiteral("C:\\") + tail;
}

std::optional<QString> InstallerRules::NormalizeFolder(const QString& path, PathFlavor flavor) {
  // The trim runs once, before the quotes go. A blank just inside a closing quote therefore stays
  // on the last name and gets the path refused.
  const QString trimmed = path.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  QString text = trimmed;
  if (text.startsWith(QLatin1Char('"')) || text.endsWith(QLatin1Char('"'))) {
    text = WithoutOuterQuotes(text);
  }
  return flavor == PathFlavor::Windows ? NormalizeWindows(text) : NormalizePosix(text);
}

bool InstallerRules::IsSameOrInside(const QString& path, const QString& root, PathFlavor flavor) {
  const std::optional<QString> a = NormalizeFolder(path, flavor);
  const std::optional<QString> b = NormalizeFolder(root, flavor);
  if (!a || !b) return false;
  const Qt::CaseSensitivity cs = Comparison(flavor);
  if (a->compare(*b, cs) == 0) return true;
  // The separator after the root makes the match end at a whole name. A root of "/" is first
  // stripped to an empty text, so the prefix is "/" and not "//", and "/anything" lies inside it.
  return a->startsWith(WithoutTrailingSeparators(*b, flavor) + Separator(flavor), cs);
}

FolderCheck InstallerRules::CheckFolder(const QString& path, const QStringList& protected_roots,
                                        const WriteTest& write_test, PathFlavor flavor) {
  const std::optional<QString> folder = NormalizeFolder(path, flavor);
  if (!folder) return FolderCheck::NotFullPath;
  for (const QString& root : protected_roots) {
    // A root that cannot be normalised matches nothing, since IsSameOrInside answers false for it.
    if (!root.isEmpty() && IsSameOrInside(*folder, root, flavor)) return FolderCheck::Protected;
  }
  if (!write_test) return FolderCheck::Ok;
  return write_test(*folder) ? FolderCheck::Ok : FolderCheck::NotWritable;
}

bool InstallerRules::CanWrite(const QString& folder) {
  const std::filesystem::path full = update::FullLocalPath(folder.toStdString());
  // Deepest first: the order they are removed in again.
  std::vector<std::string> created;
  // Climbs to the nearest existing ancestor. With only "/t" present, "/t/new1/new2" collects
  // "/t/new1/new2" and then "/t/new1". The root is its own parent, so the break is needed to end
  // the climb there.
  for (std::filesystem::path at = full; !Exists(at.string()); at = at.parent_path()) {
    created.push_back(at.string());
    if (at == at.parent_path()) break;
  }
  bool ok = true;
  // Folders are made from the back of the list, so the ones made are its last `made` entries. With
  // three missing and the second mkdir failing, made is 1 and only index 2 is removed.
  std::size_t made = 0;
  for (auto it = created.rbegin(); it != created.rend() && ok; ++it) {
    ok = ::mkdir(it->c_str(), 0755) == 0;
    if (ok) ++made;
  }
  if (ok) ok = WriteProbe(full.string());
  // Only what this call made goes, and only when empty: the folder of a probe that could
  // not be deleted stays.
  for (std::size_t i = created.size() - made; i < created.size(); ++i) {
    ::rmdir(created[i].c_str());
  }
  return ok;
}

QString InstallerRules::UninstallCommand(const QString& exe) {
  return QLatin1Char('"') + exe + QStringLiteral("\" --uninstall");
}

QString InstallerRules::QuietUninstallCommand(const QString& exe) {
  return QLatin1Char('"') + exe + QStringLiteral("\" --uninstall --quiet");
}

}  // namespace wn6::launcher::install
