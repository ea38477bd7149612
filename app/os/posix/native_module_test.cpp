/*
 * Writes small module files and checks how InspectModule sorts them. Most start from this test
 * program's own header with one field patched, so a refusal can be put down to that field alone.
 */
#include "app/os/posix/native_module.h"

#include <elf.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace wn6::app {
namespace {

// The first bytes of this test program: the header of a file built for this machine.
// (e_type and e_machine sit at the same offsets in both header classes.)
std::string OwnHeader() {
  // The 64-bit header is the larger of the two (64 bytes against 52), so the copy covers all that
  // InspectModule reads.
  std::string header(sizeof(Elf64_Ehdr), '\0');
  std::ifstream("/proc/self/exe", std::ios::binary).read(header.data(), header.size());
  return header;
}

std::string WithType(std::string header, std::uint16_t type) {
  std::memcpy(header.data() + offsetof(Elf32_Ehdr, e_type), &type, 2);
  return header;
}

std::string WithMachine(std::string header, std::uint16_t machine) {
  std::memcpy(header.data() + offsetof(Elf32_Ehdr, e_machine), &machine, 2);
  return header;
}

std::string WithIdent(std::string header, int index, char value) {
  header[static_cast<std::size_t>(index)] = value;
  return header;
}

TEST(NativeModuleTest, OnlySharedObjectsOfThisMachineAreNative) {
  // The test program itself may be linked as ET_EXEC or ET_DYN, so the type is set to make the
  // base case a shared object either way.
  const std::string own = WithType(OwnHeader(), ET_DYN);
  const char other_class = own[EI_CLASS] == ELFCLASS64 ? ELFCLASS32 : ELFCLASS64;
  const char other_order = own[EI_DATA] == ELFDATA2LSB ? ELFDATA2MSB : ELFDATA2LSB;
  // Longer than an ELF header, so the magic bytes decide here and not the length.
  std::string pe(512, '\0');
  pe[0] = 'M';
  pe[1] = 'Z';
  struct Case {
    std::string name;
    std::string bytes;
    ModuleKind kind;
  };
  // The 20 bytes of "header cut short" end just after e_machine: every compared field is there,
  // yet the file is refused for being shorter than a header.
  const std::vector<Case> cases = {
      {"shared object of this machine", own, ModuleKind::Native},
      {"Windows library", pe, ModuleKind::Foreign},
      {"empty file", "", ModuleKind::Foreign},
      {"only the magic",
       "\x7f"
       "ELF",
       ModuleKind::Foreign},
      {"header cut short", own.substr(0, 20), ModuleKind::Foreign},
      {"another machine", WithMachine(own, EM_MIPS), ModuleKind::Foreign},
      {"the other word size", WithIdent(own, EI_CLASS, other_class), ModuleKind::Foreign},
      {"the other byte order", WithIdent(own, EI_DATA, other_order), ModuleKind::Foreign},
      {"a fixed-address executable", WithType(own, ET_EXEC), ModuleKind::Foreign},
      {"an object file", WithType(own, ET_REL), ModuleKind::Foreign},
      {"text", "#!/bin/sh\necho hello\n", ModuleKind::Foreign},
  };
  const testing::TempDir dir;
  for (const Case& c : cases) {
    testing::WriteFile(dir / "module", c.bytes);
    EXPECT_EQ(InspectModule(dir / "module"), c.kind) << c.name;
  }
  EXPECT_EQ(InspectModule(dir / "missing"), ModuleKind::Unreadable);
  // A folder can be opened read-only but reading it fails, so it ends as Foreign, while the
  // missing file already fails at open.
  EXPECT_EQ(InspectModule(dir.path()), ModuleKind::Foreign) << "a folder reads as nothing";
}

}  // namespace
}  // namespace wn6::app
