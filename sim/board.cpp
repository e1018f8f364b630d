#include "sim/board.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <stdexcept>
#include <sys/stat.h>
#include <unordered_map>
#include <unordered_set>

#include "sim/cache_model.h"
#include "sim/firmware.h"
#include "sim/mips_insn.h"
#include "sim/ram.h"

namespace sim {

const char* stop_name(Stop s) {
  switch (s) {
    case Stop::HandOver: return "hand-over";
    case Stop::Halt: return "halt";
    case Stop::StopSymbol: return "stop-at";
    case Stop::Budget: return "budget exhausted";
    case Stop::Fault: return "fault";
  }
  return "?";
}

const char* phase_name(Phase p) {
  switch (p) {
    case Phase::Any: return "any phase";
    case Phase::Early: return "early phase";
    case Phase::Late: return "late phase";
  }
  return "?";
}

std::vector<CpuEvent> RunResult::events_of(CpuEvent::Kind k) const {
  std::vector<CpuEvent> out;
  for (const auto& e : events)
    if (e.kind == k) out.push_back(e);
  return out;
}

bool parse_u32(const std::string& s, uint32_t* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(s.c_str(), &end, 0);
  if (errno || *end || v > 0xFFFFFFFFull || s[0] == '-') return false;
  *out = uint32_t(v);
  return true;
}

namespace {

constexpr uint32_t UART_PAGE = 0x1000;

const char* exception_name(uint32_t n) {
  // The emulator's exception numbers (its EXCP_* order).
  static const char* names[] = {
      "reset", "soft reset", "debug single step", "debug interrupt", "debug data break (load)",
      "debug data break (store)", "NMI", "machine check", "interrupt", "deferred watch",
      "debug instruction break", "instruction watch", "address error (load/fetch)",
      "address error (store)", "TLB refill (fetch)", "bus error (fetch)", "breakpoint (debug)",
      "syscall", "break", "coprocessor unusable", "reserved instruction", "overflow", "trap",
      "floating point", "data watch", "TLB refill (load)", "TLB miss (load/fetch)",
      "TLB miss (store)", "bus error (data)", "thread", "MDMX", "coprocessor 2",
      "cache error", "DSP disabled", "MSA disabled", "MSA floating point",
      "TLB execute inhibit", "TLB read inhibit"};
  return n < sizeof names / sizeof names[0] ? names[n] : "unknown";
}

bool file_exists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

struct Board::Impl {
  explicit Impl(const BoardConfig& c)
      : cfg(c), ram(c.ram_size), uart(c.uart_busy_before, c.uart_busy_after), cp0(c.cp0),
        cache(c.ram_size), verified((c.ram_size + LINE_SIZE - 1) / LINE_SIZE, 0), slots(4096) {}
  ~Impl() {
    if (uc) uc_close(uc);
  }

  const BoardConfig& cfg;
  Ram ram;
  Uart uart;
  Cp0 cp0;
  CacheModel cache;
  uc_engine* uc = nullptr;

  // What the firmware loaded.
  LoadedImage image;
  bool have_image = false;
  std::optional<RunResult::HandOverState> handover;
  uint64_t kernel_insns = 0;
  std::optional<uint32_t> first_bytes_at;  // first load_bytes address

  // Symbols.
  ElfFile sym_elf;
  SymbolMap syms;
  bool have_syms = false;
  uint32_t link_base = 0;  // lowest address of the symbols ELF's code
  uint32_t code_len = 0;   // bytes of code from the start of the image
  uint32_t disp = 0;       // link_base - load address, mod 2^32

  // Run state.
  bool ran = false;
  uint64_t insns = 0;
  uint32_t blk_start = 0, blk_size = 0;
  bool ran_high = false;
  bool stopped = false;
  Stop stop = Stop::Fault;
  std::string fault;
  uint32_t stop_pc = 0;
  std::vector<CpuEvent> events;
  std::vector<std::string> violations;
  size_t uart_violations_seen = 0;
  std::vector<uint8_t> verified;  // per line, one bit per word: a block starting there was scanned
  std::unordered_set<uint32_t> hooked;
  std::optional<uint32_t> stop_addr;
  uint32_t watch_end = 0;
  uint32_t stack_lo = 0, stack_hi = 0;
  uint32_t lowest_stack = UINT32_MAX;
  bool bad_mem = false;
  std::string bad_mem_msg;
  uint32_t bad_mem_pc = 0;

  // Instructions per block start, through a small direct-mapped cache so that
  // the per-block cost stays at a few instructions.
  struct Slot {
    uint32_t addr = 0;
    uint64_t n = 0;
  };
  std::vector<Slot> slots;
  std::unordered_map<uint32_t, uint64_t> block_counts;

  // Access checks.
  uint32_t late_at = 0;
  bool late = false;
  std::optional<uint64_t> late_from;
  uint64_t access_violations = 0;
  struct Watched {  // one forbidden or need-store range, with its own load hook
    Impl* b;
    AccessRange r;
    bool need_store;
    std::vector<uint64_t> written;  // need_store: one bit per byte, stored in r's phase
  };
  std::vector<std::unique_ptr<Watched>> watched;
  bool in_force(Phase p) const { return p == Phase::Any || (p == Phase::Late) == late; }
  struct Access {  // a located access: the instruction and the bytes it touches, [lo, hi)
    uint32_t pc;
    uint64_t lo, hi;
    bool probe;  // the emulator's one-byte probe ahead of an lwl/lwr: its word access follows
  };
  Access locate_access(uint32_t addr, int size, bool store);
  void access_violation(const char* what, const Access& acc, const std::string& why);
  bool store_allowed(uint64_t lo, uint64_t hi) const;
  uint64_t access_cursor_block = ~0ull;
  uint32_t access_cursor = 0;
  static void on_checked_store(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t value, void* user);
  static void on_checked_load(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t value, void* user);

  void set_stop(Stop s, uint32_t pc, std::string why = {}) {
    if (stopped) return;
    stopped = true;
    stop = s;
    stop_pc = pc;
    fault = std::move(why);
    uc_emu_stop(uc);
  }

  void take_uart_violations() {
    const auto& v = uart.violations();
    for (; uart_violations_seen < v.size(); ++uart_violations_seen) violations.push_back(v[uart_violations_seen]);
  }

  uint32_t gpr(unsigned r) {
    uint32_t v = 0;
    if (r) uc_reg_read(uc, UC_MIPS_REG_0 + r, &v);
    return v;
  }

  std::string where(uint32_t pc) const {
    const std::string fn = region_of(pc, false);
    return hex32(pc) + (fn.empty() ? "" : " (" + fn + ")");
  }

  // The function holding a pc: link-view addresses directly, load-view
  // addresses of the image through the displacement.
  std::string region_of(uint32_t pc, bool for_counts) const {
    if (have_syms) {
      if (disp && have_image && !image.ranges.empty()) {
        const uint32_t base = image.ranges[0].vaddr;
        if (pc - base < code_len) {
          std::string n = syms.function_at(pc + disp);
          if (!n.empty()) return n;
        }
      }
      std::string n = syms.function_at(pc);
      if (!n.empty()) return n;
    }
    if (for_counts) return ran_high && pc == cfg.handover_addr ? "kernel" : "unknown";
    return {};
  }

  void hook_priv(uint32_t addr);
  void scan(uint32_t addr, uint32_t len, uint32_t also_at_disp);

  static void on_block(uc_engine*, uint64_t address, uint32_t size, void* user);
  static void on_priv(uc_engine*, uint64_t address, uint32_t size, void* user);
  static void on_stop_at(uc_engine*, uint64_t address, uint32_t size, void* user);
  static void on_store(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t value, void* user);
  static bool on_bad_mem(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t value, void* user);
  static void on_intr(uc_engine*, uint32_t intno, void* user);
  static uint64_t on_uart_read(uc_engine*, uint64_t offset, unsigned size, void* user);
  static void on_uart_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user);

  uint32_t locate_uart_access(uint32_t phys, bool store, bool* cached);
  uint64_t blk_serial = 0, uart_cursor_block = ~0ull;
  uint32_t uart_cursor = 0;
};

void Board::Impl::hook_priv(uint32_t addr) {
  if (!hooked.insert(addr).second) return;
  uc_hook h;
  uc_hook_add(uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&Impl::on_priv), this, addr, addr);
}

// Hooks every CP0, barrier and cache instruction in [addr, addr + len), and
// the same instruction `also_at_disp` bytes further (the image's link view)
// when that is non-zero.
void Board::Impl::scan(uint32_t addr, uint32_t len, uint32_t also_at_disp) {
  for (uint32_t off = 0; off + 4 <= len; off += 4) {
    const uint32_t a = addr + off;
    if (decode_priv(ram.word(a)).kind == PrivKind::None) continue;
    hook_priv(a);
    if (also_at_disp) hook_priv(a + also_at_disp);
  }
}

void Board::Impl::on_block(uc_engine* uc, uint64_t address, uint32_t size, void* user) {
  Impl& b = *static_cast<Impl*>(user);
  if (b.stopped) return;
  const uint32_t addr = uint32_t(address);
  const uint32_t n = size / 4;
  b.blk_start = addr;
  b.blk_size = size;
  ++b.blk_serial;

  if (b.insns + n > b.cfg.budget) {
    b.set_stop(Stop::Budget, addr,
               "instruction budget of " + std::to_string(b.cfg.budget) + " exhausted at " + b.where(addr));
    return;
  }
  if (!b.ram.contains(addr, size ? size : 4)) {
    b.set_stop(Stop::Fault, addr, "executing outside RAM at pc " + hex32(addr));
    return;
  }
  if (!b.late && in_kseg0(addr) && addr >= b.late_at) {
    b.late = true;
    b.late_from = b.insns;
  }
  if (addr == b.cfg.handover_addr && b.ran_high && !b.handover) {
    if (!b.cfg.run_kernel) {
      b.set_stop(Stop::HandOver, addr);
      return;
    }
    RunResult::HandOverState h;
    h.pc = addr;
    for (unsigned i = 1; i < 32; ++i) uc_reg_read(uc, UC_MIPS_REG_0 + i, &h.gpr[i]);
    h.cp0 = b.cp0.snapshot(b.insns);
    h.console_bytes = b.uart.console().size();
    h.instructions = b.insns;
    b.handover = h;
  }

  if (addr >= b.cfg.loader_base && in_kseg0(addr)) b.ran_high = true;
  if (is_branch_to_self(b.ram.word(addr), addr)) {
    b.set_stop(Stop::Halt, addr);
    return;
  }

  // A block never seen at this start: make sure each privileged instruction
  // in it is hooked. If one was not, hook it, drop the translation and start
  // the block again, so that the hook is in place before it runs.
  const uint32_t phys = kseg_to_phys(addr);
  uint8_t& vbits = b.verified[phys / LINE_SIZE];
  const uint8_t bit = uint8_t(1u << ((phys / 4) & 7));
  if (!(vbits & bit)) {
    vbits |= bit;
    bool added = false;
    for (uint32_t off = 0; off + 4 <= size; off += 4) {
      const uint32_t a = addr + off;
      if (decode_priv(b.ram.word(a)).kind != PrivKind::None && !b.hooked.count(a)) {
        b.hook_priv(a);
        added = true;
      }
    }
    if (added) {
      uc_ctl_remove_cache(uc, addr, uint64_t(addr) + size);
      uint32_t pc = addr;
      uc_reg_write(uc, UC_MIPS_REG_PC, &pc);
      return;
    }
  }

  const int64_t line = b.cache.check_fetch(addr, size);
  if (line >= 0) {
    const uint8_t f = b.cache.flags(uint32_t(line));
    std::string why = "incoherent fetch at pc " + b.where(addr) + ": line " +
                      hex32(uint32_t(line) | (addr & KSEG_MASK)) + " was written" +
                      ((f & CacheModel::D) ? " and not written back from the D-cache" : "") +
                      ((f & CacheModel::D) && (f & CacheModel::I) ? "," : "") +
                      ((f & CacheModel::I) ? " and not invalidated in the I-cache" : "");
    b.violations.push_back(why);
    if (b.cfg.stop_on_incoherent) {
      b.set_stop(Stop::Fault, addr, why);
      return;
    }
  }

  b.insns += n;
  if (b.handover) {  // the kernel runs: count it apart from the loader's functions
    b.kernel_insns += n;
    return;
  }
  Slot& s = b.slots[(addr >> 2) & (4096 - 1)];
  if (s.addr == addr) {
    s.n += n;
  } else {
    if (s.n) b.block_counts[s.addr] += s.n;
    s.addr = addr;
    s.n = n;
  }
}

void Board::Impl::on_stop_at(uc_engine*, uint64_t address, uint32_t, void* user) {
  Impl& b = *static_cast<Impl*>(user);
  if (b.stopped) return;
  b.set_stop(Stop::StopSymbol, uint32_t(address));
}

void Board::Impl::on_priv(uc_engine* uc, uint64_t address, uint32_t, void* user) {
  Impl& b = *static_cast<Impl*>(user);
  const uint32_t pc = uint32_t(address);
  if (b.stopped) return;
  if (b.stop_addr && *b.stop_addr == pc) {  // the stop hook may come second
    b.set_stop(Stop::StopSymbol, pc);
    return;
  }
  const PrivInsn p = decode_priv(b.ram.word(pc));  // the word may have changed since hooked
  switch (p.kind) {
    case PrivKind::None:
      return;
    case PrivKind::Ehb:
      b.events.push_back({CpuEvent::Ehb, pc, 0, 0, 0, 0});
      return;  // the emulator runs ehb, sync and cache as no-ops
    case PrivKind::Sync:
      b.events.push_back({CpuEvent::Sync, pc, 0, 0, 0, p.op});
      return;
    case PrivKind::Cache: {
      const uint32_t ea = b.gpr(p.base) + uint32_t(p.offset);
      b.events.push_back({CpuEvent::Cache, pc, 0, 0, ea, p.op});
      const uint8_t before = b.cache.op(p.op, ea);
      if (p.op == HIT_INVALIDATE_D && (before & CacheModel::D))
        b.violations.push_back("cache: pc " + b.where(pc) + ": Hit_Invalidate_D on line " +
                               hex32(ea & ~(LINE_SIZE - 1)) + " discards data written through KSEG0");
      return;
    }
    case PrivKind::Unsupported:
      b.set_stop(Stop::Fault, pc, std::string("unsupported privileged instruction ") + p.name +
                                      " at pc " + b.where(pc));
      return;
    case PrivKind::Mfc0:
    case PrivKind::Mtc0:
      break;
  }

  // A CP0 move: served by the bench's registers and skipped. Skipping means
  // moving the pc past it, which cannot be done inside a delay slot.
  if (pc != b.blk_start && has_delay_slot(b.ram.word(pc - 4))) {
    b.set_stop(Stop::Fault, pc, std::string(p.name) + " in a branch delay slot at pc " + b.where(pc) +
                                    " (not supported by the bench)");
    return;
  }
  bool known = true;
  uint32_t value;
  if (p.kind == PrivKind::Mfc0) {
    value = b.cp0.read(p.rd, p.sel, b.insns, &known);
    if (p.rt) uc_reg_write(uc, UC_MIPS_REG_0 + p.rt, &value);
    b.events.push_back({CpuEvent::Mfc0, pc, p.rd, p.sel, value, 0});
  } else {
    value = b.gpr(p.rt);
    b.cp0.write(p.rd, p.sel, value, b.insns, &known);
    b.events.push_back({CpuEvent::Mtc0, pc, p.rd, p.sel, value, 0});
  }
  if (!known)
    b.violations.push_back("cp0: pc " + b.where(pc) + ": " + p.name + " of unmodelled register " +
                           std::to_string(p.rd) + " select " + std::to_string(p.sel));
  // The rest of this block will not run from here; it was counted at the
  // block's start, and the block that starts after the move counts it again.
  // Take it back from the block's own count too, so that the per-region
  // counts add up to the total.
  if (pc - b.blk_start < b.blk_size) {
    const uint32_t skipped = (b.blk_start + b.blk_size - (pc + 4)) / 4;
    b.insns -= skipped;
    Slot& s = b.slots[(b.blk_start >> 2) & (4096 - 1)];
    if (b.handover)
      b.kernel_insns -= skipped;
    else if (s.addr == b.blk_start && s.n >= skipped)
      s.n -= skipped;
    else
      b.block_counts[b.blk_start] -= skipped;
  }
  uint32_t next = pc + 4;
  uc_reg_write(uc, UC_MIPS_REG_PC, &next);
}

void Board::Impl::on_store(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t, void* user) {
  Impl& b = *static_cast<Impl*>(user);
  const uint32_t a = uint32_t(address);
  b.cache.store(a, unsigned(size));
  // Code in these lines may have changed: scan blocks there again.
  const uint32_t p = kseg_to_phys(a);
  for (uint32_t l = p / LINE_SIZE; l <= (p + size - 1) / LINE_SIZE && l < b.verified.size(); ++l)
    b.verified[l] = 0;
  if (a >= b.stack_lo && a < b.stack_hi && a < b.lowest_stack) b.lowest_stack = a;
}

// Like a device access, a memory hook learns only the block; the instruction
// is the first load or store (as asked) from the block's cursor on whose
// access, with the registers as they are now, is this one. Only accesses that
// look like violations are located, so the cursor moves on those alone: when
// two accesses of a block compute the same address, the report can name the
// earlier one. The emulator does an lwl or lwr as a one-byte probe at its
// address, then a load of the whole aligned word (swl and swr byte by byte);
// the bytes that the instruction really uses are found here.
Board::Impl::Access Board::Impl::locate_access(uint32_t addr, int size, bool store) {
  Access acc{blk_start, addr, uint64_t(addr) + unsigned(size), false};
  if (access_cursor_block != blk_serial) {
    access_cursor_block = blk_serial;
    access_cursor = blk_start;
  }
  const uint32_t end = blk_start + blk_size;
  for (int pass = 0; pass < 2; ++pass) {
    for (uint32_t pc = pass ? blk_start : access_cursor; pc < (pass ? access_cursor : end); pc += 4) {
      const uint32_t w = ram.word(pc);
      const unsigned op = w >> 26;
      int n;  // bytes accessed; 0: a partial-word form
      switch (op) {
        case 0x20: case 0x24: case 0x28: n = 1; break;                      // lb lbu sb
        case 0x21: case 0x25: case 0x29: n = 2; break;                      // lh lhu sh
        case 0x23: case 0x2B: case 0x30: case 0x38: n = 4; break;           // lw sw ll sc
        case 0x22: case 0x26: case 0x2A: case 0x2E: n = 0; break;           // lwl lwr swl swr
        default: continue;
      }
      const bool is_store = op >= 0x28 && op != 0x30;
      if (is_store != store) continue;
      const uint32_t ea = gpr((w >> 21) & 31) + uint32_t(int32_t(int16_t(w & 0xFFFF)));
      if (n ? (ea != addr || n != size) : (ea & ~3u) != (addr & ~3u)) continue;
      acc.pc = pc;
      if (!n && !store && size == 1) {
        acc.probe = true;  // the cursor stays: the word access of the same instruction comes next
        return acc;
      }
      access_cursor = pc + 4;
      if (!n) {  // big-endian: the "left" forms run from ea to the word's end, the "right" ones up to ea
        const bool left = op == 0x22 || op == 0x2A;
        acc.lo = left ? ea : ea & ~3u;
        acc.hi = left ? uint64_t(ea | 3u) + 1 : uint64_t(ea) + 1;
      }
      return acc;
    }
  }
  return acc;
}

void Board::Impl::access_violation(const char* what, const Access& acc, const std::string& why) {
  if (access_violations++ >= cfg.max_access_reports) return;
  const unsigned n = unsigned(acc.hi - acc.lo);
  violations.push_back(std::string(what) + " of " + std::to_string(n) + (n == 1 ? " byte" : " bytes") + " at " +
                       hex32(acc.lo) + " by pc " + where(acc.pc) + ", " + phase_name(late ? Phase::Late : Phase::Early) +
                       ": " + why);
}

namespace {
std::string range_text(const AccessRange& r) {
  return (r.name.empty() ? std::string("range") : r.name) + " [" + hex32(r.lo) + ", " + hex32(r.hi) + ")";
}
}  // namespace

bool Board::Impl::store_allowed(uint64_t lo, uint64_t hi) const {
  for (const auto& r : cfg.allowed_stores)
    if (in_force(r.phase) && lo >= r.lo && hi <= r.hi) return true;
  return false;
}

void Board::Impl::on_checked_store(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t, void* user) {
  Impl& b = *static_cast<Impl*>(user);
  if (b.stopped) return;
  const uint32_t a = uint32_t(address);
  const uint64_t end = uint64_t(a) + unsigned(size);
  for (auto& w : b.watched) {
    if (!w->need_store || !b.in_force(w->r.phase)) continue;
    for (uint64_t x = std::max<uint64_t>(a, w->r.lo); x < std::min<uint64_t>(end, w->r.hi); ++x) {
      const uint64_t i = x - w->r.lo;
      w->written[i / 64] |= uint64_t(1) << (i % 64);
    }
  }
  if (!b.cfg.check_stores || b.store_allowed(a, end)) return;
  const Access acc = b.locate_access(a, size, true);
  if (b.store_allowed(acc.lo, acc.hi)) return;
  std::string inside;  // which ranges it touched, if any: helps to tell a bound that is off by a little
  for (const auto& r : b.cfg.allowed_stores)
    if (acc.lo < r.hi && acc.hi > r.lo)
      inside += std::string(inside.empty() ? " (touches " : ", ") + range_text(r) + ", " + phase_name(r.phase);
  if (!inside.empty()) inside += ")";
  b.access_violation("store", acc, "outside every allowed range" + inside);
}

void Board::Impl::on_checked_load(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t, void* user) {
  Watched& w = *static_cast<Watched*>(user);
  Impl& b = *w.b;
  if (b.stopped || !b.in_force(w.r.phase)) return;
  const uint32_t a = uint32_t(address);
  auto overlap = [&](uint64_t lo, uint64_t hi) {
    return std::pair{std::max<uint64_t>(lo, w.r.lo), std::min<uint64_t>(hi, w.r.hi)};
  };
  auto first_unwritten = [&](std::pair<uint64_t, uint64_t> span) -> std::optional<uint64_t> {
    for (uint64_t x = span.first; x < span.second; ++x) {
      const uint64_t i = x - w.r.lo;
      if (!(w.written[i / 64] >> (i % 64) & 1)) return x;
    }
    return std::nullopt;
  };
  auto span = overlap(a, uint64_t(a) + unsigned(size));
  if (span.first >= span.second) return;  // the hook starts a little below the range, for loads that run into it
  if (w.need_store && !first_unwritten(span)) return;
  const Access acc = b.locate_access(a, size, false);
  if (acc.probe) return;
  span = overlap(acc.lo, acc.hi);
  if (span.first >= span.second) return;
  if (!w.need_store) {
    b.access_violation("load", acc, "inside the forbidden " + range_text(w.r));
    return;
  }
  if (const auto x = first_unwritten(span))
    b.access_violation("load", acc,
                       "byte " + hex32(uint32_t(*x)) + " of " + range_text(w.r) + " read before it was written");
}

bool Board::Impl::on_bad_mem(uc_engine* uc, uc_mem_type type, uint64_t address, int size, int64_t, void* user) {
  Impl& b = *static_cast<Impl*>(user);
  uint32_t pc = 0;
  uc_reg_read(uc, UC_MIPS_REG_PC, &pc);
  const char* what = "access";
  switch (type) {
    case UC_MEM_READ_UNMAPPED: case UC_MEM_READ_PROT: what = "read"; break;
    case UC_MEM_WRITE_UNMAPPED: case UC_MEM_WRITE_PROT: what = "write"; break;
    case UC_MEM_FETCH_UNMAPPED: case UC_MEM_FETCH_PROT: what = "fetch"; pc = uint32_t(address); break;
    default: break;
  }
  b.bad_mem = true;
  b.bad_mem_pc = pc;
  b.bad_mem_msg = std::string(what) + " of " + std::to_string(size) + " bytes at " + hex32(uint32_t(address)) +
                  " outside RAM and UART, pc " + b.where(pc);
  return false;
}

void Board::Impl::on_intr(uc_engine*, uint32_t intno, void* user) {
  Impl& b = *static_cast<Impl*>(user);
  // The emulator does not tell the faulting pc; the block does.
  b.set_stop(Stop::Fault, b.blk_start,
             "exception " + std::to_string(intno) + " (" + exception_name(intno) + ") in the block at " +
                 b.where(b.blk_start) + ", pc in [" + hex32(b.blk_start) + ", " +
                 hex32(b.blk_start + b.blk_size) + ")");
}

// The emulator gives a device access only the pc of the block's start, so
// the bench finds the instruction itself: the next load or store in the block
// whose effective address, with the registers as they are now, is the one
// accessed. Registers are current at a device access, and instructions run in
// order, so each match moves a cursor forward through the block.
uint32_t Board::Impl::locate_uart_access(uint32_t phys, bool store, bool* cached) {
  if (uart_cursor_block != blk_serial) {
    uart_cursor_block = blk_serial;
    uart_cursor = blk_start;
  }
  const uint32_t end = blk_start + blk_size;
  for (uint32_t pc = uart_cursor; pc < end; pc += 4) {
    const uint32_t w = ram.word(pc);
    const unsigned op = w >> 26;
    const bool is_load = op >= 0x20 && op <= 0x26, is_store = op >= 0x28 && op <= 0x2E;
    if (!(store ? is_store : is_load)) continue;
    const uint32_t ea = gpr((w >> 21) & 31) + uint32_t(int32_t(int16_t(w & 0xFFFF)));
    if (!(in_kseg0(ea) || in_kseg1(ea)) || (kseg_to_phys(ea) & ~3u) != (phys & ~3u)) continue;
    uart_cursor = pc + 4;
    *cached = in_kseg0(ea);
    return pc;
  }
  *cached = false;
  return blk_start;
}

uint64_t Board::Impl::on_uart_read(uc_engine*, uint64_t offset, unsigned size, void* user) {
  Impl& b = *static_cast<Impl*>(user);
  bool cached;
  const uint32_t pc = b.locate_uart_access(UART_PHYS + uint32_t(offset), false, &cached);
  const uint32_t v = b.uart.read(uint32_t(offset), size, pc, cached);
  b.take_uart_violations();
  return v;
}

void Board::Impl::on_uart_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
  Impl& b = *static_cast<Impl*>(user);
  bool cached;
  const uint32_t pc = b.locate_uart_access(UART_PHYS + uint32_t(offset), true, &cached);
  b.uart.write(uint32_t(offset), size, uint32_t(value), pc, cached);
  b.take_uart_violations();
}

Board::Board(BoardConfig cfg) : cfg_(std::move(cfg)) {
  if (cfg_.ram_size == 0 || cfg_.ram_size > UART_PHYS || cfg_.ram_size % 4096)
    throw std::invalid_argument("RAM size must be a non-zero multiple of 4 KiB up to " + hex32(UART_PHYS));
  impl_ = std::make_unique<Impl>(cfg_);
  Impl& b = *impl_;
  uc_err e = uc_open(UC_ARCH_MIPS, uc_mode(UC_MODE_MIPS32 | UC_MODE_BIG_ENDIAN), &b.uc);
  if (e != UC_ERR_OK) throw std::runtime_error(std::string("uc_open: ") + uc_strerror(e));
  e = uc_mem_map_ptr(b.uc, 0, cfg_.ram_size, UC_PROT_ALL, b.ram.data());
  if (e == UC_ERR_OK)
    e = uc_mmio_map(b.uc, UART_PHYS, UART_PAGE, &Impl::on_uart_read, &b, &Impl::on_uart_write, &b);
  if (e != UC_ERR_OK) throw std::runtime_error(std::string("mapping RAM/UART: ") + uc_strerror(e));
}

Board::~Board() = default;

bool Board::load_symbols(const std::string& path, std::string* err) {
  Impl& b = *impl_;
  ElfFile elf;
  if (!elf.load(path, err)) return false;
  b.sym_elf = std::move(elf);
  b.syms = SymbolMap(b.sym_elf);
  b.have_syms = true;
  return true;
}

bool Board::load_file(const std::string& path, std::string* err) {
  Impl& b = *impl_;
  std::string e;
  std::vector<uint8_t> file;
  if (!read_file(path, &file, &e)) {
    if (err) *err = e;
    return false;
  }
  LoadedImage img;
  if (!firmware_load(b.ram, file, cfg_.load_addr, &img, &e)) {
    if (err) *err = path + ": " + e;
    return false;
  }
  b.image = img;
  b.have_image = true;
  firmware_fill_behind(b.ram, img.ranges[0], cfg_.behind_image_bytes, cfg_.behind_image_pattern);

  std::string sym_path = cfg_.symbols_path;
  if (sym_path.empty()) {
    const std::string beside = symbols_beside(path);
    if (beside != path && file_exists(beside)) sym_path = beside;
  }
  if (!sym_path.empty()) {
    if (!load_symbols(sym_path, &e)) {
      if (err) *err = e;
      return false;
    }
  } else if (img.is_elf && !b.have_syms) {
    ElfFile self;
    if (self.parse(file, &e) && !self.symbols().empty()) {
      b.sym_elf = std::move(self);
      b.syms = SymbolMap(b.sym_elf);
      b.have_syms = true;
    }
  }
  return true;
}

void Board::load_bytes(uint32_t vaddr, const std::vector<uint8_t>& bytes) {
  Impl& b = *impl_;
  b.ram.write(vaddr, bytes.data(), bytes.size());
  if (!b.first_bytes_at) b.first_bytes_at = vaddr;
  if (!b.have_image) {
    b.image = LoadedImage();
    b.image.entry = vaddr;
    b.have_image = true;
  }
  b.image.ranges.push_back({vaddr, uint32_t(bytes.size()), true});
}

void Board::write(uint32_t vaddr, const void* src, size_t len) { impl_->ram.write(vaddr, src, len); }
void Board::fill(uint32_t vaddr, size_t len, const std::vector<uint8_t>& pattern) {
  impl_->ram.fill(vaddr, len, pattern);
}
std::vector<uint8_t> Board::read(uint32_t vaddr, size_t len) const { return impl_->ram.read(vaddr, len); }
uint32_t Board::read32(uint32_t vaddr) const {
  if (!impl_->ram.contains(vaddr, 4)) throw std::out_of_range("read32 outside RAM");
  return impl_->ram.word(vaddr);
}

uint32_t Board::symbol(const std::string& name) const {
  if (!impl_->have_syms) return 0;
  return impl_->syms.lookup(name).value_or(0);
}

std::string Board::function_at(uint32_t addr) const { return impl_->region_of(addr, false); }

RunResult Board::run() {
  Impl& b = *impl_;
  RunResult r;
  if (b.ran) {
    r.fault = "Board::run can be called once";
    return r;
  }
  b.ran = true;
  if (!b.have_image) {
    r.fault = "nothing loaded";
    return r;
  }
  for (const auto& f : cfg_.fills) b.ram.fill(f.vaddr, f.len, f.pattern);

  const uint32_t entry = cfg_.entry.value_or(b.image.entry);
  const LoadedRange& main = b.image.ranges[0];

  // Where the code is, in both views.
  if (b.have_syms) {
    uint32_t lo = UINT32_MAX, hi = 0;
    for (const auto& s : b.sym_elf.segments())
      if (s.type == PT_LOAD_ && (s.flags & PF_X_) && s.filesz) {
        lo = std::min(lo, s.vaddr);
        hi = std::max(hi, s.vaddr + s.filesz);
      }
    if (lo == UINT32_MAX) {  // no program headers: the sections then
      for (const auto& s : b.sym_elf.sections())
        if ((s.flags & SHF_EXECINSTR_) && s.size) {
          lo = std::min(lo, s.addr);
          hi = std::max(hi, s.addr + s.size);
        }
    }
    if (lo != UINT32_MAX) {
      b.link_base = lo;
      b.disp = lo - main.vaddr;
      const auto ps = b.syms.lookup("PAYLOAD_START");
      b.code_len = ps && *ps > lo ? *ps - lo : hi - lo;
      b.code_len = std::min(b.code_len, main.len);
    }
  }
  if (!b.code_len) b.code_len = main.len;
  for (size_t i = 0; i < b.image.ranges.size(); ++i) {
    const auto& lr = b.image.ranges[i];
    if (i == 0)
      b.scan(lr.vaddr, b.code_len, b.disp);
    else if (lr.exec)
      b.scan(lr.vaddr, lr.len, 0);
  }

  // Stop address.
  if (!cfg_.stop_at.empty()) {
    uint32_t a;
    if (parse_u32(cfg_.stop_at, &a)) {
      b.stop_addr = a;
    } else if (b.have_syms && b.syms.lookup(cfg_.stop_at)) {
      b.stop_addr = *b.syms.lookup(cfg_.stop_at);
    } else {
      r.fault = "unknown stop symbol '" + cfg_.stop_at + "'";
      return r;
    }
  }

  // Store tracking: the cache model and the stack.
  const uint32_t ram_end0 = KSEG0_BASE + cfg_.ram_size;
  b.watch_end = cfg_.write_watch_end.value_or(b.have_syms && b.syms.lookup("STACK_TOP") ? *b.syms.lookup("STACK_TOP")
                                                                                     : ram_end0);
  b.watch_end = std::min(std::max(b.watch_end, KSEG0_BASE), ram_end0);
  if (cfg_.stack_range) {
    b.stack_lo = cfg_.stack_range->first;
    b.stack_hi = cfg_.stack_range->second;
  } else if (b.have_syms && b.syms.lookup("BSS_END") && b.syms.lookup("STACK_TOP")) {
    b.stack_lo = *b.syms.lookup("BSS_END");
    b.stack_hi = *b.syms.lookup("STACK_TOP");
  }

  uc_engine* uc = b.uc;
  uc_hook h;
  uc_hook_add(uc, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(&Impl::on_block), &b, 1, 0);
  if (b.watch_end > KSEG0_BASE)
    uc_hook_add(uc, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&Impl::on_store), &b, uint64_t(KSEG0_BASE),
                uint64_t(b.watch_end) - 1);
  uc_hook_add(uc, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&Impl::on_store), &b, uint64_t(KSEG1_BASE),
              uint64_t(KSEG1_BASE) + cfg_.ram_size - 1);
  // Access checks: stores over all of RAM, loads over each watched range
  // (from 3 bytes below it: the emulator matches a hook by the first byte).
  b.late_at = cfg_.late_phase_at.value_or(cfg_.loader_base);
  for (const auto& [ranges, need] : {std::pair{&cfg_.forbidden_loads, false}, std::pair{&cfg_.loads_need_stores, true}})
    for (const auto& r : *ranges) {
      if (r.hi <= r.lo) continue;
      auto w = std::make_unique<Impl::Watched>(Impl::Watched{&b, r, need, {}});
      if (need) w->written.assign((uint64_t(r.hi - r.lo) + 63) / 64, 0);
      uc_hook_add(uc, &h, UC_HOOK_MEM_READ, reinterpret_cast<void*>(&Impl::on_checked_load), w.get(),
                  uint64_t(r.lo >= 3 ? r.lo - 3 : 0), uint64_t(r.hi) - 1);
      b.watched.push_back(std::move(w));
    }
  if (cfg_.check_stores || !cfg_.loads_need_stores.empty())
    for (const uint32_t seg : {KSEG0_BASE, KSEG1_BASE})
      uc_hook_add(uc, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&Impl::on_checked_store), &b, uint64_t(seg),
                  uint64_t(seg) + cfg_.ram_size - 1);
  uc_hook_add(uc, &h, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&Impl::on_bad_mem), &b, 1, 0);
  uc_hook_add(uc, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&Impl::on_intr), &b, 1, 0);
  if (b.stop_addr)
    uc_hook_add(uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&Impl::on_stop_at), &b, uint64_t(*b.stop_addr),
                uint64_t(*b.stop_addr));

  // The emulator's own CP0 stays in plain kernel mode (no ERL/EXL, so KUSEG
  // and KSEG2 are mapped and fault; CU1 clear, so FPU instructions fault);
  // the program sees the bench's Cp0 instead.
  uint32_t qemu_status = 0x10000000u;
  uc_reg_write(uc, UC_MIPS_REG_CP0_STATUS, &qemu_status);
  for (unsigned i = 1; i < 32; ++i) {
    r.entry_gpr[i] = (i >= 4 && i <= 7) ? cfg_.args[i - 4] : cfg_.distinct_entry_gprs ? entry_gpr_value(i) : 0;
    uc_reg_write(uc, UC_MIPS_REG_0 + i, &r.entry_gpr[i]);
  }

  // Until address 1: no pc is ever odd in MIPS32 mode, so only the bench stops the run.
  const uc_err e = uc_emu_start(uc, entry, 1, 0, 0);
  if (!b.stopped) {
    b.stopped = true;
    b.stop = Stop::Fault;
    if (b.bad_mem) {
      b.stop_pc = b.bad_mem_pc;
      b.fault = b.bad_mem_msg;
    } else {
      uc_reg_read(uc, UC_MIPS_REG_PC, &b.stop_pc);
      b.fault = e != UC_ERR_OK ? std::string("emulator error: ") + uc_strerror(e) + " at pc " + b.where(b.stop_pc)
                               : "run ended unexpectedly at pc " + b.where(b.stop_pc);
    }
  }

  r.stop = b.stop;
  r.fault = b.fault;
  r.pc = b.stop_pc;
  r.stop_symbol = b.stop == Stop::HandOver || b.handover ? "kernel" : b.region_of(b.stop_pc, false);
  r.handover = b.handover;
  for (unsigned i = 1; i < 32; ++i) uc_reg_read(uc, UC_MIPS_REG_0 + i, &r.gpr[i]);
  uc_reg_read(uc, UC_MIPS_REG_HI, &r.hi);
  uc_reg_read(uc, UC_MIPS_REG_LO, &r.lo);
  r.cp0 = b.cp0.snapshot(b.insns);
  r.console = b.uart.console();
  r.uart_words = b.uart.words();
  r.uart_events = b.uart.events();
  r.uart_status_reads = b.uart.status_reads();
  r.events = std::move(b.events);
  r.violations = std::move(b.violations);
  r.instructions = b.insns;
  for (const auto& s : b.slots)
    if (s.n) b.block_counts[s.addr] += s.n;
  for (const auto& [addr, n] : b.block_counts) r.per_region[b.region_of(addr, true)] += n;
  if (b.kernel_insns) r.per_region["kernel"] += b.kernel_insns;
  r.stack_depth = b.lowest_stack == UINT32_MAX ? 0 : b.stack_hi - b.lowest_stack;
  r.access_violations = b.access_violations;
  if (b.access_violations > cfg_.max_access_reports)
    r.violations.push_back("... and " + std::to_string(b.access_violations - cfg_.max_access_reports) +
                           " more access violations");
  r.late_phase_from = b.late_from;
  return r;
}

}  // namespace sim
