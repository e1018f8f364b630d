// Symbol names in both views of the image (see sim/code_names.h).
#include "sim/code_names.h"

#include <algorithm>
#include <climits>
#include <elf.h>

namespace sim {

bool CodeNames::load(const std::string& path, std::string* err) {
  ElfFile elf;
  if (!elf.load(path, err)) return false;
  adopt(std::move(elf));
  return true;
}

void CodeNames::adopt(ElfFile elf) {
  // The order matters: the symbol map is built from the stored elf_, since the parameter is
  // empty-handed after the move.
  elf_ = std::move(elf);
  syms_ = SymbolMap(elf_);
  have_ = true;
}

// Works out how far the linked code lies from where it was loaded. Code linked at 0x80001000 and
// loaded at 0x80400000 gives a disp_ that wraps, and adding it to a loaded pc wraps back to the
// linked address.
void CodeNames::place(const LoadedRange& main) {
  load_base_ = main.vaddr;
  if (have_) {
    uint32_t lo = UINT32_MAX, hi = 0;
    for (const auto& s : elf_.segments())
      if (s.type == PT_LOAD && (s.flags & PF_X) && s.filesz) {
        lo = std::min(lo, s.vaddr);
        hi = std::max(hi, s.vaddr + s.filesz);
      }
    if (lo == UINT32_MAX) {  // no program headers: the sections then
      for (const auto& s : elf_.sections())
        if ((s.flags & SHF_EXECINSTR) && s.size) {
          lo = std::min(lo, s.addr);
          hi = std::max(hi, s.addr + s.size);
        }
    }
    if (lo != UINT32_MAX) {
      disp_ = lo - main.vaddr;
      // The payload is not loader code, so the range ends where it starts.
      const auto ps = syms_.lookup("PAYLOAD_START");
      code_len_ = ps && *ps > lo ? *ps - lo : hi - lo;
      code_len_ = std::min(code_len_, main.len);
    }
  }
  if (!code_len_) code_len_ = main.len;
}

std::string CodeNames::function_at(uint32_t pc) const {
  if (!have_) return {};
  // One unsigned comparison checks both ends: a pc below load_base_ wraps to a huge value.
  if (disp_ && pc - load_base_ < code_len_) {
    std::string n = syms_.function_at(pc + disp_);
    if (!n.empty()) return n;
  }
  return syms_.function_at(pc);
}

}  // namespace sim
