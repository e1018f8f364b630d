// Symbol names for the bench's reports: the function that holds a pc, and
// the values of the memory map's link symbols (STACK_TOP, RAM_END, ...), from
// the program's linked ELF.
//
// A relocating image runs first at its load address, then from its link
// address. Both views are named: a pc within the image's code at the load
// address is looked up through the displacement to the link view.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "sim/elf.h"
#include "sim/firmware.h"

namespace sim {

class CodeNames {
 public:
  bool empty() const { return !have_; }
  bool load(const std::string& path, std::string* err);
  // Takes the symbols of an ELF already read (the loaded file itself).
  void adopt(ElfFile elf);

  std::optional<uint32_t> lookup(const std::string& name) const {
    return have_ ? syms_.lookup(name) : std::nullopt;
  }

  // The image's code starts at main.vaddr: where its link view is, and how
  // much of it is code (up to PAYLOAD_START when the symbols have it). Before
  // this only link-view addresses are named.
  void place(const LoadedRange& main);
  uint32_t code_len() const { return code_len_; }
  uint32_t disp() const { return disp_; }  // link address - load address, mod 2^32

  // The function holding pc, in either view; "" when none does.
  std::string function_at(uint32_t pc) const;

 private:
  ElfFile elf_;
  SymbolMap syms_;
  bool have_ = false;
  uint32_t load_base_ = 0;
  uint32_t code_len_ = 0;
  uint32_t disp_ = 0;
};

}  // namespace sim
