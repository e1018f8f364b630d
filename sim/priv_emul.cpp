// The emulation of CP0 moves, barriers and cache operations, and the code
// scanning behind it (see sim/priv_emul.h).
#include "sim/priv_emul.h"

#include "sim/board.h"
#include "sim/mips_insn.h"
#include "sim/uart.h"

namespace sim {

PrivEmulator::PrivEmulator(uc_engine* uc, const Ram& ram, Cp0& cp0, CacheModel& cache, const Block& block,
                           uc_cb_hookcode_t hook, void* user, std::function<std::string(uint32_t)> where,
                           std::vector<CpuEvent>& events, std::vector<std::string>& violations)
    : uc_(uc), ram_(ram), cp0_(cp0), cache_(cache), block_(block), hook_fn_(hook), hook_user_(user),
      where_(std::move(where)), events_(events), violations_(violations),
      verified_((ram.size() + LINE_SIZE - 1) / LINE_SIZE, 0) {}

uint32_t PrivEmulator::gpr(unsigned r) const {
  uint32_t v = 0;
  if (r) uc_reg_read(uc_, UC_MIPS_REG_0 + r, &v);
  return v;
}

void PrivEmulator::hook(uint32_t addr) {
  if (!hooked_.insert(addr).second) return;
  uc_hook h;
  uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(hook_fn_), hook_user_, addr, addr);
}

void PrivEmulator::scan(uint32_t addr, uint32_t len, uint32_t also_at_disp) {
  for (uint32_t off = 0; off + 4 <= len; off += 4) {
    const uint32_t a = addr + off;
    if (decode_priv(ram_.word(a)).kind == PrivKind::None) continue;
    hook(a);
    if (also_at_disp) hook(a + also_at_disp);
  }
}

bool PrivEmulator::check_block() {
  const uint32_t addr = block_.start, size = block_.size;
  const uint32_t phys = kseg_to_phys(addr);
  uint8_t& vbits = verified_[phys / LINE_SIZE];
  const uint8_t bit = uint8_t(1u << ((phys / 4) & 7));
  if (vbits & bit) return false;
  vbits |= bit;
  bool added = false;
  for (uint32_t off = 0; off + 4 <= size; off += 4) {
    const uint32_t a = addr + off;
    if (decode_priv(ram_.word(a)).kind != PrivKind::None && !hooked_.count(a)) {
      hook(a);
      added = true;
    }
  }
  if (!added) return false;
  uc_ctl_remove_cache(uc_, addr, uint64_t(addr) + size);
  uint32_t pc = addr;
  uc_reg_write(uc_, UC_MIPS_REG_PC, &pc);
  return true;
}

void PrivEmulator::code_written(uint32_t vaddr, unsigned size) {
  const uint32_t p = kseg_to_phys(vaddr);
  for (uint32_t l = p / LINE_SIZE; l <= (p + size - 1) / LINE_SIZE && l < verified_.size(); ++l) verified_[l] = 0;
}

PrivEmulator::Outcome PrivEmulator::execute(uint32_t pc, uint64_t now) {
  Outcome out;
  const PrivInsn p = decode_priv(ram_.word(pc));  // the word may have changed since hooked
  switch (p.kind) {
    case PrivKind::None:
      return out;
    case PrivKind::Ehb:
      events_.push_back({CpuEvent::Ehb, pc, 0, 0, 0, 0});
      return out;  // the emulator runs ehb, sync and cache as no-ops
    case PrivKind::Sync:
      events_.push_back({CpuEvent::Sync, pc, 0, 0, 0, p.op});
      return out;
    case PrivKind::Cache: {
      const uint32_t ea = gpr(p.base) + uint32_t(p.offset);
      events_.push_back({CpuEvent::Cache, pc, 0, 0, ea, p.op});
      const uint8_t before = cache_.op(p.op, ea);
      if (p.op == HIT_INVALIDATE_D && (before & CacheModel::D))
        violations_.push_back("cache: pc " + where_(pc) + ": Hit_Invalidate_D on line " +
                              hex32(ea & ~(LINE_SIZE - 1)) + " discards data written through KSEG0");
      return out;
    }
    case PrivKind::Unsupported:
      out.fault = std::string("unsupported privileged instruction ") + p.name + " at pc " + where_(pc);
      return out;
    case PrivKind::Mfc0:
    case PrivKind::Mtc0:
      break;
  }

  // A CP0 move: served by the bench's registers and skipped. Skipping means
  // moving the pc past it, which cannot be done inside a delay slot.
  if (pc != block_.start && has_delay_slot(ram_.word(pc - 4))) {
    out.fault = std::string(p.name) + " in a branch delay slot at pc " + where_(pc) + " (not supported by the bench)";
    return out;
  }
  bool known = true;
  uint32_t value;
  if (p.kind == PrivKind::Mfc0) {
    value = cp0_.read(p.rd, p.sel, now, &known);
    if (p.rt) uc_reg_write(uc_, UC_MIPS_REG_0 + p.rt, &value);
    events_.push_back({CpuEvent::Mfc0, pc, p.rd, p.sel, value, 0});
  } else {
    value = gpr(p.rt);
    cp0_.write(p.rd, p.sel, value, now, &known);
    events_.push_back({CpuEvent::Mtc0, pc, p.rd, p.sel, value, 0});
  }
  if (!known)
    violations_.push_back("cp0: pc " + where_(pc) + ": " + p.name + " of unmodelled register " +
                          std::to_string(p.rd) + " select " + std::to_string(p.sel));
  // The rest of this block will not run from here; it was counted at the
  // block's start, and the block that starts after the move counts it again.
  if (pc - block_.start < block_.size) out.skipped = (block_.start + block_.size - (pc + 4)) / 4;
  uint32_t next = pc + 4;
  uc_reg_write(uc_, UC_MIPS_REG_PC, &next);
  return out;
}

}  // namespace sim
