#include "app/os/posix/native_module.h"

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

#include "update/base/unique_fd.h"

namespace wn6::app {

namespace {

// What an ELF header says about the machine it was built for; both header classes start
// with the same fields up to e_machine.
struct ElfIdentity {
  unsigned char file_class = 0;
  unsigned char byte_order = 0;
  std::uint16_t type = 0;
  std::uint16_t machine = 0;
};

std::optional<ElfIdentity> ReadIdentity(int fd) {
  std::array<unsigned char, sizeof(Elf32_Ehdr)> header{};
  std::size_t have = 0;
  while (have < header.size()) {
    const ssize_t got = ::read(fd, header.data() + have, header.size() - have);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    have += static_cast<std::size_t>(got);
  }
  if (have < header.size() || std::memcmp(header.data(), ELFMAG, SELFMAG) != 0) {
    return std::nullopt;
  }
  ElfIdentity identity;
  identity.file_class = header[EI_CLASS];
  identity.byte_order = header[EI_DATA];
  // Read in this machine's byte order: a file of the other order fails the comparison of
  // byte_order before these two count.
  std::memcpy(&identity.type, header.data() + offsetof(Elf32_Ehdr, e_type), 2);
  std::memcpy(&identity.machine, header.data() + offsetof(Elf32_Ehdr, e_machine), 2);
  return identity;
}

// The running program's own header is the reference for "this machine": no table of
// architectures to keep.
const std::optional<ElfIdentity>& OwnIdentity() {
  static const std::optional<ElfIdentity> own = [] {
    const update::UniqueFd fd(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
    return fd ? ReadIdentity(fd.Get()) : std::nullopt;
  }();
  return own;
}

}  // namespace

ModuleKind InspectModule(const std::filesystem::path& path) {
  const update::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return ModuleKind::Unreadable;
  const std::optional<ElfIdentity> file = ReadIdentity(fd.Get());
  const std::optional<ElfIdentity>& own = OwnIdentity();
  if (!file) return ModuleKind::Foreign;
  // Without a reference the loader is left to judge.
  if (!own) return ModuleKind::Native;
  const bool native = file->file_class == own->file_class && file->byte_order == own->byte_order &&
                      file->machine == own->machine && file->type == ET_DYN;
  return native ? ModuleKind::Native : ModuleKind::Foreign;
}

}  // namespace wn6::app
