// Decoding the instructions the bench handles itself (see sim/mips_insn.h).
#include "sim/mips_insn.h"

namespace sim {

namespace {
constexpr unsigned opcode(uint32_t w) { return w >> 26; }
constexpr unsigned rs(uint32_t w) { return (w >> 21) & 31; }
constexpr unsigned rt(uint32_t w) { return (w >> 16) & 31; }
constexpr unsigned rd(uint32_t w) { return (w >> 11) & 31; }
constexpr unsigned funct(uint32_t w) { return w & 63; }
}  // namespace

PrivInsn decode_priv(uint32_t w) {
  PrivInsn p;
  if (w == 0x000000C0u) {
    p.kind = PrivKind::Ehb;
    p.name = "ehb";
    return p;
  }
  if ((w & 0xFFFFF83Fu) == 0x0000000Fu) {
    p.kind = PrivKind::Sync;
    p.name = "sync";
    p.op = (w >> 6) & 31;
    return p;
  }
  if (opcode(w) == 0x2F) {
    p.kind = PrivKind::Cache;
    p.name = "cache";
    p.op = rt(w);
    p.base = rs(w);
    p.offset = static_cast<int16_t>(w & 0xFFFF);
    return p;
  }
  if (opcode(w) != 0x10) return p;

  // Coprocessor 0.
  p.kind = PrivKind::Unsupported;
  p.rt = rt(w);
  p.rd = rd(w);
  p.sel = w & 7;
  if (rs(w) & 0x10) {  // CO bit: the function-coded operations
    switch (funct(w)) {
      case 0x01: p.name = "tlbr"; break;
      case 0x02: p.name = "tlbwi"; break;
      case 0x06: p.name = "tlbwr"; break;
      case 0x08: p.name = "tlbp"; break;
      case 0x18: p.name = "eret"; break;
      case 0x1F: p.name = "deret"; break;
      case 0x20: p.name = "wait"; break;
      default: p.name = "cop0 operation"; break;
    }
    return p;
  }
  switch (rs(w)) {
    case 0x00:
    case 0x04:
      if ((w & 0x7F8) == 0) {
        p.kind = rs(w) == 0 ? PrivKind::Mfc0 : PrivKind::Mtc0;
        p.name = rs(w) == 0 ? "mfc0" : "mtc0";
      } else {
        p.name = "malformed mfc0/mtc0";
      }
      break;
    case 0x0B: p.name = (w & 0x20) ? "ei" : "di"; break;
    case 0x0A: p.name = "rdpgpr"; break;
    case 0x0E: p.name = "wrpgpr"; break;
    default: p.name = "cop0 move"; break;
  }
  return p;
}

bool has_delay_slot(uint32_t w) {
  switch (opcode(w)) {
    case 0x00: return funct(w) == 0x08 || funct(w) == 0x09;  // jr, jalr
    case 0x01: {                                             // REGIMM branches
      unsigned r = rt(w);
      return r <= 0x03 || (r >= 0x10 && r <= 0x13);
    }
    case 0x02: case 0x03:                          // j, jal
    case 0x04: case 0x05: case 0x06: case 0x07:    // beq, bne, blez, bgtz
    case 0x14: case 0x15: case 0x16: case 0x17:    // the "likely" forms
      return true;
    case 0x11: case 0x12:                          // bc1*, bc2*
      return rs(w) == 0x08;
    default:
      return false;
  }
}

bool is_branch_to_self(uint32_t w, uint32_t pc) {
  const bool minus_one = (w & 0xFFFF) == 0xFFFF;  // offset -1: back to itself
  switch (opcode(w)) {
    case 0x04:  // beq rX, rX (b . is beq zero, zero)
      return minus_one && rs(w) == rt(w);
    case 0x01:  // bgez zero / bgezal zero: always taken
      return minus_one && rs(w) == 0 && (rt(w) == 0x01 || rt(w) == 0x11);
    case 0x02:  // j: the target keeps the top four bits of the delay slot's pc
      return (((pc + 4) & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2)) == pc;
    default:
      return false;
  }
}

}  // namespace sim
