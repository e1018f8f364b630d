// A few MIPS32 instruction encoders, enough to write the bench's test
// programs as word lists that read like assembly.
#pragma once
#include <cstdint>
#include <vector>

namespace asm_ {

// The values are the hardware register numbers, and an unscoped enum converts to the unsigned
// operands of the encoders. A register without a name here can be passed as its number.
enum Reg : unsigned {
  zero = 0, at = 1, v0 = 2, v1 = 3, a0 = 4, a1 = 5, a2 = 6, a3 = 7,
  t0 = 8, t1 = 9, t2 = 10, t3 = 11, t4 = 12, t5 = 13, t6 = 14, t7 = 15,
  s0 = 16, s1 = 17, t8 = 24, t9 = 25, sp = 29, ra = 31,
};

// The mask keeps a negative immediate from spilling ones into the upper fields. For example,
// addiu(sp, sp, -8) gives 0x27BDFFF8.
inline uint32_t i_type(unsigned op, unsigned rs, unsigned rt, int32_t imm) {
  return op << 26 | rs << 21 | rt << 16 | (uint32_t(imm) & 0xFFFF);
}
inline uint32_t nop() { return 0; }
inline uint32_t lui(unsigned rt, uint32_t imm) { return i_type(0x0F, 0, rt, int32_t(imm)); }
inline uint32_t ori(unsigned rt, unsigned rs, uint32_t imm) { return i_type(0x0D, rs, rt, int32_t(imm)); }
inline uint32_t addiu(unsigned rt, unsigned rs, int32_t imm) { return i_type(0x09, rs, rt, imm); }
inline uint32_t andi(unsigned rt, unsigned rs, uint32_t imm) { return i_type(0x0C, rs, rt, int32_t(imm)); }
// Loads and stores take their operands in assembly order: lw(t0, 4, sp) is lw t0, 4(sp), with the
// base in the rs field.
inline uint32_t lw(unsigned rt, int32_t off, unsigned base) { return i_type(0x23, base, rt, off); }
inline uint32_t sw(unsigned rt, int32_t off, unsigned base) { return i_type(0x2B, base, rt, off); }
inline uint32_t sb(unsigned rt, int32_t off, unsigned base) { return i_type(0x28, base, rt, off); }
// Branch offsets are in instructions, relative to the delay slot.
inline uint32_t beq(unsigned rs, unsigned rt, int32_t off) { return i_type(0x04, rs, rt, off); }
inline uint32_t bne(unsigned rs, unsigned rt, int32_t off) { return i_type(0x05, rs, rt, off); }
inline uint32_t b(int32_t off) { return beq(zero, zero, off); }
// The target is a byte address of which only bits 2 to 27 are encoded: j(0x80100000) is
// 0x08040000. The processor takes the top four bits from the address of the delay slot, so a jump
// stays within its 256 MB region.
inline uint32_t j(uint32_t target) { return 0x08000000u | ((target >> 2) & 0x03FFFFFF); }
inline uint32_t jr(unsigned rs) { return rs << 21 | 0x08; }
inline uint32_t mfc0(unsigned rt, unsigned rd, unsigned sel = 0) { return 0x40000000u | rt << 16 | rd << 11 | sel; }
inline uint32_t mtc0(unsigned rt, unsigned rd, unsigned sel = 0) { return 0x40800000u | rt << 16 | rd << 11 | sel; }
inline uint32_t ehb() { return 0x000000C0u; }
inline uint32_t sync_() { return 0x0000000Fu; }
inline uint32_t eret() { return 0x42000018u; }
// The cache operation takes the place of rt.
inline uint32_t cache(unsigned op, int32_t off, unsigned base) { return i_type(0x2F, base, op, off); }
// Offset -1 from the delay slot is the branch itself. The delay slot runs on each pass, so put a
// nop after it.
inline uint32_t halt() { return b(-1); }  // b .

// li for a full 32-bit value: lui + ori.
inline void li(std::vector<uint32_t>& p, unsigned rt, uint32_t v) {
  p.push_back(lui(rt, v >> 16));
  p.push_back(ori(rt, rt, v & 0xFFFF));
}

// Big-endian, to match the ELF files these words go into: 0x1000FFFF becomes 10 00 FF FF.
inline std::vector<uint8_t> bytes(const std::vector<uint32_t>& words) {
  std::vector<uint8_t> out;
  for (uint32_t w : words)
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(w >> s));
  return out;
}

}  // namespace asm_
