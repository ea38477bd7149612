#include "launcher/core/install/installer_rules.h"

namespace wn6::launcher::install {

bool InstallerRules::IsLauncherExe(const QString& file_name) {
  const QString name = file_name.section(QLatin1Char('/'), -1);
  return name.compare(QLatin1String(kLauncherName), Qt::CaseInsensitive) == 0 ||
         name.compare(QLatin1String(kLauncherExeName), Qt::CaseInsensitive) == 0;
}

}  // namespace wn6::launcher::install
