#pragma once

// Adapter names from the PCI id list (Debian's pci.ids): vendor lines "<vvvv>  <name>",
// their device lines "\t<dddd>  <name>". Lines of any other form are passed over.

#include <QString>

#include <cstdint>
#include <optional>

namespace wn6::app {

class PciIdsFile {
 public:
  explicit PciIdsFile(QString path = QStringLiteral("/usr/share/misc/pci.ids"));

  // "<vendor name> <device name>", or the vendor's name alone when the device is not
  // listed; none when the vendor is not listed or the file cannot be read.
  std::optional<QString> Name(std::uint32_t vendor, std::uint32_t device) const;

 private:
  QString path_;
};

}  // namespace wn6::app
