// Instruction decoding the bench needs: recognising the privileged
// instructions that it emulates itself (CP0 moves, barriers, cache
// operations), the branches that own a delay slot, and the branch-to-self
// loops with which bare-metal code halts.
#pragma once
#include <cstdint>

namespace sim {

enum class PrivKind {
  None,         // an ordinary instruction: QEMU runs it
  Mfc0,         // mfc0 rt, rd, sel
  Mtc0,         // mtc0 rt, rd, sel
  Ehb,          // sll zero, zero, 3
  Sync,         // sync stype
  Cache,        // cache op, offset(base)
  Unsupported,  // eret, deret, wait, di/ei, tlb*, rd/wrpgpr, other COP0
};

struct PrivInsn {
  PrivKind kind = PrivKind::None;
  const char* name = "";
  unsigned rt = 0, rd = 0, sel = 0;  // CP0 moves
  unsigned op = 0;                   // cache op (rt field) or sync stype
  unsigned base = 0;                 // cache: base register
  int32_t offset = 0;                // cache: sign-extended displacement
};

PrivInsn decode_priv(uint32_t word);

// True for every MIPS32 branch or jump, i.e. every instruction followed by a
// delay slot.
bool has_delay_slot(uint32_t word);

// True when the instruction at `pc` branches or jumps to `pc` itself
// unconditionally (b ., beq rX,rX,., bgez zero,., j .).
bool is_branch_to_self(uint32_t word, uint32_t pc);

}  // namespace sim
