// The access locator: from an access's address back to the load or store
// that made it (see sim/access_locator.h).
#include "sim/access_locator.h"

namespace sim {

namespace {

struct MemInsn {
  bool mem = false, store = false;
  unsigned bytes = 0;  // 0: a partial-word form (lwl lwr swl swr)
  bool left = false;   // lwl, swl
};

MemInsn mem_insn(uint32_t w) {
  switch (w >> 26) {
    case 0x20: case 0x24: return {true, false, 1};  // lb lbu
    case 0x21: case 0x25: return {true, false, 2};  // lh lhu
    case 0x23: case 0x30: return {true, false, 4};  // lw ll
    case 0x22: return {true, false, 0, true};       // lwl
    case 0x26: return {true, false, 0, false};      // lwr
    case 0x28: return {true, true, 1};              // sb
    case 0x29: return {true, true, 2};              // sh
    case 0x2B: case 0x38: return {true, true, 4};   // sw sc
    case 0x2A: return {true, true, 0, true};        // swl
    case 0x2E: return {true, true, 0, false};       // swr
    default: return {};
  }
}

}  // namespace

Located AccessLocator::locate(uint32_t addr, unsigned size, bool store, AccessMatch match) {
  Located acc;
  acc.pc = block_.start;
  acc.lo = addr;
  acc.hi = uint64_t(addr) + size;
  if (cursor_block_ != block_.serial) {
    cursor_block_ = block_.serial;
    cursor_ = block_.start;
  }
  const uint32_t end = block_.start + block_.size;
  for (int pass = 0; pass < 2; ++pass) {
    for (uint32_t pc = pass ? block_.start : cursor_; pc < (pass ? cursor_ : end); pc += 4) {
      const uint32_t w = ram_.word(pc);
      const MemInsn m = mem_insn(w);
      if (!m.mem || m.store != store) continue;
      const uint32_t ea = gpr_((w >> 21) & 31) + uint32_t(int32_t(int16_t(w & 0xFFFF)));
      if (match == AccessMatch::SameWord) {
        if (!(in_kseg0(ea) || in_kseg1(ea)) || (kseg_to_phys(ea) & ~3u) != (addr & ~3u)) continue;
      } else if (m.bytes ? (ea != addr || m.bytes != size) : (ea & ~3u) != (addr & ~3u)) {
        continue;
      }
      acc.found = true;
      acc.pc = pc;
      acc.cached = in_kseg0(ea);
      if (!m.bytes && !store && size == 1) {
        acc.probe = true;  // the cursor stays: the word access of the same instruction comes next
        return acc;
      }
      cursor_ = pc + 4;
      if (!m.bytes && match == AccessMatch::Exact) {
        // Big-endian: the "left" forms run from ea to the word's end, the
        // "right" ones from the word's start up to ea.
        acc.lo = m.left ? ea : ea & ~3u;
        acc.hi = m.left ? uint64_t(ea | 3u) + 1 : uint64_t(ea) + 1;
      }
      return acc;
    }
  }
  return acc;
}

}  // namespace sim
