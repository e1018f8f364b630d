// The board: its set-up (RAM and UART in the emulator, the firmware's load),
// the run (the block hook with its stop conditions, stores for the cache
// model and the stack, the UART's accesses, faults) and the run's result.
// The privileged instructions, the profile, the access checks and the symbol
// names each have a unit of their own (see sim/board.h).
#include "sim/board.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <stdexcept>
#include <sys/stat.h>

#include "sim/access_check.h"
#include "sim/access_locator.h"
#include "sim/cache_model.h"
#include "sim/code_names.h"
#include "sim/firmware.h"
#include "sim/mips_insn.h"
#include "sim/priv_emul.h"
#include "sim/profile.h"
#include "sim/ram.h"
#include "tools/cli.h"

namespace sim {

const char* stop_name(Stop s) {
  switch (s) {
    case Stop::HandOver: return "hand-over";
    case Stop::Halt: return "halt";
    case Stop::StopSymbol: return "stop-at";
    case Stop::Budget: return "budget exhausted";
    case Stop::Fault: return "fault";
  }
  // Reached when the value is none of the enumerators, for example an integer cast to Stop.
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

// Copies the matching events in the order in which they were recorded; the result is empty when
// none match.
std::vector<CpuEvent> RunResult::events_of(CpuEvent::Kind k) const {
  std::vector<CpuEvent> out;
  for (const auto& e : events)
    if (e.kind == k) out.push_back(e);
  return out;
}

// Returns false for text that is not a number, which run() takes as the cue to look up a symbol
// instead, so the parse error is dropped. The parse is bounded by UINT32_MAX, so the cast loses
// nothing, and *out is left untouched on failure.
bool stop_address(const std::string& stop_at, uint32_t* out) {
  uint64_t v;
  std::string error;
  if (!cli::parse_number("stop_at", stop_at, 0, UINT32_MAX, &v, &error)) return false;
  *out = uint32_t(v);
  return true;
}

namespace {

// Length of the device mapping at UART_PHYS. The emulator maps whole 4 KiB pages, and the
// callbacks receive offsets from the start of this one.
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
  // The number is the table index: 17 gives "syscall". The bounds check keeps a number past the
  // table from reading beyond it.
  return n < sizeof names / sizeof names[0] ? names[n] : "unknown";
}

// A directory or a missing path gives false; stat follows symbolic links, so a link to a regular
// file counts.
bool file_exists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

struct Board::Impl {
  // Members are built in declaration order, so ram and block exist before uart_locator takes
  // references to them. The register reader needs an open engine, which comes later, in Board's
  // constructor; the locator is first used during the run.
  explicit Impl(const BoardConfig& c)
      : cfg(c), ram(c.ram_size), uart(c.uart_busy_before, c.uart_busy_after), cp0(c.cp0), cache(c.ram_size),
        profile(c.budget), uart_locator(ram, block, [this](unsigned r) { return gpr(r); }) {}
  // Releases the two units that work with the engine before it is closed. Left to the implicit
  // member destruction, they would go after uc_close. The null test covers a Board constructor
  // that throws because uc_open failed.
  ~Impl() {
    checks.reset();
    priv.reset();
    if (uc) uc_close(uc);
  }

  // Refers to Board::cfg_, which is declared before impl_ and therefore outlives this object.
  const BoardConfig& cfg;
  Ram ram;
  Uart uart;
  Cp0 cp0;
  CacheModel cache;
  uc_engine* uc = nullptr;
  CodeNames names;
  std::string names_file;
  Profile profile;
  Block block;  // the block that runs now
  std::unique_ptr<PrivEmulator> priv;
  std::unique_ptr<AccessChecks> checks;
  AccessLocator uart_locator;

  // What the firmware loaded.
  LoadedImage image;
  bool have_image = false;

  // Run state.
  bool ran = false;
  bool ran_high = false;  // code at or above loader_base ran
  std::optional<RunResult::HandOverState> handover;
  // Set once and not cleared. AccessChecks holds a reference to it, so it must keep its address.
  bool stopped = false;
  Stop stop = Stop::Fault;
  std::string fault;
  uint32_t stop_pc = 0;
  std::optional<uint32_t> stop_addr;
  std::vector<CpuEvent> events;
  std::vector<std::string> violations;
  // Index of the first UART violation not yet copied into `violations`.
  size_t uart_violations_seen = 0;
  uint32_t watch_end = 0;
  // Both stay 0 when neither a range nor the symbols give the stack; the range test in on_store
  // then fails for all addresses and the depth is reported as 0.
  uint32_t stack_lo = 0, stack_hi = 0;
  // UINT32_MAX means that no store has hit the stack range yet.
  uint32_t lowest_stack = UINT32_MAX;
  // Filled by on_bad_mem, which does not set a stop itself; run() turns it into the fault once the
  // emulator has returned.
  bool bad_mem = false;
  std::string bad_mem_msg;
  uint32_t bad_mem_pc = 0;

  // The first reason wins: later calls return at once, so a hook that still fires after the stop
  // request cannot overwrite the stop, its pc or its text.
  void set_stop(Stop s, uint32_t pc, std::string why = {}) {
    if (stopped) return;
    stopped = true;
    stop = s;
    stop_pc = pc;
    fault = std::move(why);
    uc_emu_stop(uc);
  }

  // Called after each UART access, so that the UART's violations take their place in time among
  // those of the other units.
  void take_uart_violations() {
    const auto& v = uart.violations();
    for (; uart_violations_seen < v.size(); ++uart_violations_seen) violations.push_back(v[uart_violations_seen]);
  }

  // Register 0 reads as 0 without asking the engine, as the architecture defines it. The value is
  // the live one at the moment of the hook.
  uint32_t gpr(unsigned r) const {
    uint32_t v = 0;
    if (r) uc_reg_read(uc, UC_MIPS_REG_0 + r, &v);
    return v;
  }

  std::string where(uint32_t pc) const {
    const std::string fn = names.function_at(pc);
    return hex32(pc) + (fn.empty() ? "" : " (" + fn + ")");
  }

  // The name under which a block's instructions are counted.
  std::string region_of(uint32_t pc) const {
    std::string n = names.function_at(pc);
    if (!n.empty()) return n;
    // A function name takes precedence. Without one, the hand-over address counts as the kernel
    // only if code at or above loader_base ran, since an image may itself be loaded and entered at
    // that address.
    return ran_high && pc == cfg.handover_addr ? "kernel" : "unknown";
  }

  static void on_block(uc_engine*, uint64_t address, uint32_t size, void* user);
  static void on_priv(uc_engine*, uint64_t address, uint32_t size, void* user);
  static void on_stop_at(uc_engine*, uint64_t address, uint32_t size, void* user);
  static void on_store(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t value, void* user);
  static bool on_bad_mem(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t value, void* user);
  static void on_intr(uc_engine*, uint32_t intno, void* user);
  static uint64_t on_uart_read(uc_engine*, uint64_t offset, unsigned size, void* user);
  static void on_uart_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user);
};

// Runs before the block's first instruction, and the order of the steps matters: the block is
// recorded first because the locators and the fault messages read it, the stop conditions come
// next, and counting comes last, so a block refused here is not in the totals.
void Board::Impl::on_block(uc_engine* uc, uint64_t address, uint32_t size, void* user) {
  Impl& b = *static_cast<Impl*>(user);
  if (b.stopped) return;
  const uint32_t addr = uint32_t(address);
  // MIPS32 instructions are 4 bytes each: a block of 24 bytes counts as 6.
  const uint32_t n = size / 4;
  b.block.start = addr;
  b.block.size = size;
  ++b.block.serial;

  if (b.profile.over_budget(n)) {
    b.set_stop(Stop::Budget, addr,
               "instruction budget of " + std::to_string(b.profile.budget()) + " exhausted at " + b.where(addr));
    return;
  }
  // A size of 0 is checked as one instruction word. The test has to precede the reads of RAM at
  // addr further down.
  if (!b.ram.contains(addr, size ? size : 4)) {
    b.set_stop(Stop::Fault, addr, "executing outside RAM at pc " + hex32(addr));
    return;
  }
  b.checks->block_start(addr, b.profile.instructions());
  // By default a raw image is loaded at the same address as the kernel, so its own first block
  // must not pass for the hand-over; ran_high tells the two apart. The handover test keeps the
  // state of the first arrival if the kernel comes back to this address.
  if (addr == b.cfg.handover_addr && b.ran_high && !b.handover) {
    if (!b.cfg.run_kernel) {
      b.set_stop(Stop::HandOver, addr);
      return;
    }
    RunResult::HandOverState h;
    h.pc = addr;
    // Starts at 1: register 0 is hard-wired to zero and its slot is already 0.
    for (unsigned i = 1; i < 32; ++i) uc_reg_read(uc, UC_MIPS_REG_0 + i, &h.gpr[i]);
    h.cp0 = b.cp0.snapshot(b.profile.instructions());
    h.console_bytes = b.uart.console().size();
    h.instructions = b.profile.instructions();
    b.handover = h;
  }

  // Set after the hand-over test, so a block cannot qualify itself as the hand-over by its own
  // address.
  if (addr >= b.cfg.loader_base && in_kseg0(addr)) b.ran_high = true;
  // Looking at the first instruction is enough. If a longer block ends in a branch to itself, it
  // runs once, and the branch target then starts a new block that is caught here.
  if (is_branch_to_self(b.ram.word(addr), addr)) {
    b.set_stop(Stop::Halt, addr);
    return;
  }
  // Returning before the coherence check and count_block keeps the repeated start from being
  // reported or counted twice.
  if (b.priv->check_block()) return;  // a privileged instruction was hooked: the block starts again

  // A negative result means that the fetch is coherent. Otherwise it identifies the offending
  // line, to which the message adds the segment bits of the fetch address.
  const int64_t line = b.cache.check_fetch(addr, size);
  if (line >= 0) {
    const uint8_t f = b.cache.flags(uint32_t(line));
    std::string why = "incoherent fetch at pc " + b.where(addr) + ": line " +
                      hex32(uint32_t(line) | (addr & KSEG_MASK)) + " was written" +
                      ((f & CacheModel::D) ? " and not written back from the D-cache" : "") +
                      ((f & CacheModel::D) && (f & CacheModel::I) ? "," : "") +
                      ((f & CacheModel::I) ? " and not invalidated in the I-cache" : "");
    // Recorded whether or not the run stops; with stop_on_incoherent the same text also becomes
    // the fault.
    b.violations.push_back(why);
    if (b.cfg.stop_on_incoherent) {
      b.set_stop(Stop::Fault, addr, why);
      return;
    }
  }
  b.profile.count_block(addr, n, b.handover.has_value());
}

// Hooked on the stop address alone and called before the instruction there. The enclosing block
// was counted in full at its start, so a stop at its third instruction of six still leaves six in
// the total.
void Board::Impl::on_stop_at(uc_engine*, uint64_t address, uint32_t, void* user) {
  Impl& b = *static_cast<Impl*>(user);
  if (b.stopped) return;
  b.set_stop(Stop::StopSymbol, uint32_t(address));
}

void Board::Impl::on_priv(uc_engine*, uint64_t address, uint32_t, void* user) {
  Impl& b = *static_cast<Impl*>(user);
  const uint32_t pc = uint32_t(address);
  if (b.stopped) return;
  if (b.stop_addr && *b.stop_addr == pc) {  // the stop hook may come second
    b.set_stop(Stop::StopSymbol, pc);
    return;
  }
  // A fault text ends the run. Otherwise `skipped` is the number of instructions left behind a CP0
  // move: if the move is third in a block of 8, the 5 behind it are taken back, and the next block
  // counts them again, for a total of 8.
  const PrivEmulator::Outcome o = b.priv->execute(pc, b.profile.instructions());
  if (!o.fault.empty()) {
    b.set_stop(Stop::Fault, pc, o.fault);
    return;
  }
  // The part of the block behind a CP0 move is counted again by the block
  // that starts after it: take it back, from the block's own count too, so
  // that the per-region counts add up to the total.
  if (o.skipped) b.profile.take_back(b.block.start, o.skipped, b.handover.has_value());
}

// Serves both the KSEG0 and the KSEG1 hook. The stack test compares the virtual address as it is,
// so a store through KSEG1 does not count towards a stack range given in KSEG0.
void Board::Impl::on_store(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t, void* user) {
  Impl& b = *static_cast<Impl*>(user);
  const uint32_t a = uint32_t(address);
  b.cache.store(a, unsigned(size));
  b.priv->code_written(a, unsigned(size));
  if (a >= b.stack_lo && a < b.stack_hi && a < b.lowest_stack) b.lowest_stack = a;
}

bool Board::Impl::on_bad_mem(uc_engine* uc, uc_mem_type type, uint64_t address, int size, int64_t, void* user) {
  Impl& b = *static_cast<Impl*>(user);
  uint32_t pc = 0;
  uc_reg_read(uc, UC_MIPS_REG_PC, &pc);
  const char* what = "access";
  switch (type) {
    case UC_MEM_READ_UNMAPPED: case UC_MEM_READ_PROT: what = "read"; break;
    case UC_MEM_WRITE_UNMAPPED: case UC_MEM_WRITE_PROT: what = "write"; break;
    // For a fetch the bad address is itself the pc, so it replaces the register's value.
    case UC_MEM_FETCH_UNMAPPED: case UC_MEM_FETCH_PROT: what = "fetch"; pc = uint32_t(address); break;
    default: break;
  }
  b.bad_mem = true;
  b.bad_mem_pc = pc;
  b.bad_mem_msg = std::string(what) + " of " + std::to_string(size) + " bytes at " + hex32(uint32_t(address)) +
                  " outside RAM and UART, pc " + b.where(pc);
  // False tells the emulator that the access was not repaired: uc_emu_start returns with an error,
  // and run() reports the message kept here.
  return false;
}

// An exception ends the run; it is not delivered to a handler in the program. For a block at
// 0x80100000 of 24 bytes the text gives pc in [0x80100000, 0x80100018).
void Board::Impl::on_intr(uc_engine*, uint32_t intno, void* user) {
  Impl& b = *static_cast<Impl*>(user);
  // The emulator does not tell the faulting pc; the block does.
  b.set_stop(Stop::Fault, b.block.start,
             "exception " + std::to_string(intno) + " (" + exception_name(intno) + ") in the block at " +
                 b.where(b.block.start) + ", pc in [" + hex32(b.block.start) + ", " +
                 hex32(b.block.start + b.block.size) + ")");
}

// The UART's registers, with the instruction that reached them and whether
// it came through cached KSEG0.
uint64_t Board::Impl::on_uart_read(uc_engine*, uint64_t offset, unsigned size, void* user) {
  Impl& b = *static_cast<Impl*>(user);
  // The device hook knows just the offset in the page, so the match is on the physical word. If no
  // instruction matches, the pc is the block's start and the access counts as uncached.
  const Located at = b.uart_locator.locate(UART_PHYS + uint32_t(offset), size, false, AccessMatch::SameWord);
  const uint32_t v = b.uart.read(uint32_t(offset), size, at.pc, at.cached);
  b.take_uart_violations();
  return v;
}

void Board::Impl::on_uart_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
  Impl& b = *static_cast<Impl*>(user);
  const Located at = b.uart_locator.locate(UART_PHYS + uint32_t(offset), size, true, AccessMatch::SameWord);
  b.uart.write(uint32_t(offset), size, uint32_t(value), at.pc, at.cached);
  b.take_uart_violations();
}

Board::Board(BoardConfig cfg) : cfg_(std::move(cfg)) {
  // RAM starts at physical 0 and must end at or before the UART's page, or the two mappings would
  // overlap. The emulator maps in 4 KiB units.
  if (cfg_.ram_size == 0 || cfg_.ram_size > UART_PHYS || cfg_.ram_size % 4096)
    throw std::invalid_argument("RAM size must be a non-zero multiple of 4 KiB up to " + hex32(UART_PHYS));
  // Impl comes first so that it owns the engine: if a later step throws, impl_ is destroyed as a
  // finished member and closes it.
  impl_ = std::make_unique<Impl>(cfg_);
  Impl& b = *impl_;
  uc_err e = uc_open(UC_ARCH_MIPS, uc_mode(UC_MODE_MIPS32 | UC_MODE_BIG_ENDIAN), &b.uc);
  if (e != UC_ERR_OK) throw std::runtime_error(std::string("uc_open: ") + uc_strerror(e));
  // The emulator works directly on Ram's own buffer, so bench writes and program stores see the
  // same bytes without copying. The buffer must stay in place until the engine is closed.
  e = uc_mem_map_ptr(b.uc, 0, cfg_.ram_size, UC_PROT_ALL, b.ram.data());
  if (e == UC_ERR_OK)
    e = uc_mmio_map(b.uc, UART_PHYS, UART_PAGE, &Impl::on_uart_read, &b, &Impl::on_uart_write, &b);
  if (e != UC_ERR_OK) throw std::runtime_error(std::string("mapping RAM/UART: ") + uc_strerror(e));
  auto where = [&b](uint32_t pc) { return b.where(pc); };
  b.priv = std::make_unique<PrivEmulator>(b.uc, b.ram, b.cp0, b.cache, b.block, &Impl::on_priv, &b, where, b.events,
                                          b.violations);
  b.checks = std::make_unique<AccessChecks>(cfg_.checks(), cfg_.late_phase_at.value_or(cfg_.loader_base), b.ram,
                                            b.block, [&b](unsigned r) { return b.gpr(r); }, where, b.stopped,
                                            b.violations);
}

// Defined here, where Impl is a complete type, as unique_ptr needs for deleting it.
Board::~Board() = default;

bool Board::load_symbols(const std::string& path, std::string* err) {
  if (!impl_->names.load(path, err)) return false;
  impl_->names_file = path;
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
    // When the derived name is the loaded file itself, it is left to the ELF branch below, where a
    // file without symbols is no error.
    if (beside != path && file_exists(beside)) sym_path = beside;
  }
  if (!sym_path.empty()) {
    if (!load_symbols(sym_path, &e)) {
      if (err) *err = e;
      return false;
    }
  } else if (img.is_elf && b.names.empty()) {
    // Taken when no symbols file was given or found and none were loaded before, so an earlier
    // load_symbols keeps its names. A failed parse or an empty symbol table still leaves the load
    // successful.
    ElfFile self;
    if (self.parse(file, &e) && !self.symbols().empty()) {
      b.names.adopt(std::move(self));
      b.names_file = path;
    }
  }
  return true;
}

void Board::load_bytes(uint32_t vaddr, const std::vector<uint8_t>& bytes) {
  Impl& b = *impl_;
  b.ram.write(vaddr, bytes.data(), bytes.size());
  // An image already present, from load_file or an earlier call, keeps its entry; this call then
  // just adds a range.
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

// 0 can also be the value of a symbol that exists; lookup() tells the two cases apart.
uint32_t Board::symbol(const std::string& name) const { return impl_->names.lookup(name).value_or(0); }
std::optional<uint32_t> Board::lookup(const std::string& name) const { return impl_->names.lookup(name); }
const std::string& Board::symbols_file() const { return impl_->names_file; }

std::string Board::function_at(uint32_t addr) const { return impl_->names.function_at(addr); }

RunResult Board::run() {
  Impl& b = *impl_;
  RunResult r;
  if (b.ran) {
    r.fault = "Board::run can be called once";
    return r;
  }
  // Set before the remaining checks, so a run refused for having nothing loaded or an unknown stop
  // symbol uses up the one call too.
  b.ran = true;
  if (!b.have_image) {
    r.fault = "nothing loaded";
    return r;
  }
  // Done before the scan below, so privileged instructions written by a fill into the scanned code
  // are found.
  for (const auto& f : cfg_.fills) b.ram.fill(f.vaddr, f.len, f.pattern);

  const uint32_t entry = cfg_.entry.value_or(b.image.entry);

  // Where the code is, in both views; its privileged instructions.
  b.names.place(b.image.ranges[0]);
  for (size_t i = 0; i < b.image.ranges.size(); ++i) {
    const auto& lr = b.image.ranges[i];
    // The first range is the image that may run in two views, so it is scanned with its
    // displacement. Further ranges run where they lie, hence a displacement of 0, and are skipped
    // unless executable.
    if (i == 0)
      b.priv->scan(lr.vaddr, b.names.code_len(), b.names.disp());
    else if (lr.exec)
      b.priv->scan(lr.vaddr, lr.len, 0);
  }

  // Stop address.
  if (!cfg_.stop_at.empty()) {
    uint32_t a;
    if (stop_address(cfg_.stop_at, &a)) {
      b.stop_addr = a;
    } else if (const auto s = b.names.lookup(cfg_.stop_at)) {
      b.stop_addr = *s;
    } else {
      r.fault = "unknown stop symbol '" + cfg_.stop_at + "'";
      return r;
    }
  }

  // Store tracking: the cache model and the stack.
  const uint32_t ram_end0 = KSEG0_BASE + cfg_.ram_size;
  const auto stack_top = b.names.lookup("STACK_TOP"), bss_end = b.names.lookup("BSS_END");
  b.watch_end = cfg_.write_watch_end.value_or(stack_top ? *stack_top : ram_end0);
  // Clamped to RAM in KSEG0: with 32 MiB of RAM, 0x90000000 becomes 0x82000000, and 0 becomes
  // KSEG0_BASE, which turns this tracking off.
  b.watch_end = std::min(std::max(b.watch_end, KSEG0_BASE), ram_end0);
  if (cfg_.stack_range) {
    b.stack_lo = cfg_.stack_range->first;
    b.stack_hi = cfg_.stack_range->second;
  } else if (bss_end && stack_top) {
    b.stack_lo = *bss_end;
    b.stack_hi = *stack_top;
  }

  uc_engine* uc = b.uc;
  uc_hook h;
  // A begin above the end (1, 0) is the emulator's way of asking for all addresses.
  uc_hook_add(uc, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(&Impl::on_block), &b, 1, 0);
  // The hook's end is inclusive, hence the -1. Without this test an empty range would have its
  // begin above its end and hook stores everywhere.
  if (b.watch_end > KSEG0_BASE)
    uc_hook_add(uc, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&Impl::on_store), &b, uint64_t(KSEG0_BASE),
                uint64_t(b.watch_end) - 1);
  uc_hook_add(uc, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&Impl::on_store), &b, uint64_t(KSEG1_BASE),
              uint64_t(KSEG1_BASE) + cfg_.ram_size - 1);
  b.checks->install(uc, cfg_.ram_size);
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
    // Registers 4 to 7 take args[0] to args[3]; register 8, for example, gets 0xDEAD0801. The
    // values are kept in the result so that a caller can compare them after the run.
    r.entry_gpr[i] = (i >= 4 && i <= 7) ? cfg_.args[i - 4] : cfg_.distinct_entry_gprs ? entry_gpr_value(i) : 0;
    uc_reg_write(uc, UC_MIPS_REG_0 + i, &r.entry_gpr[i]);
  }

  // Until address 1: no pc is ever odd in MIPS32 mode, so only the bench stops the run.
  const uc_err e = uc_emu_start(uc, entry, 1, 0, 0);
  // No hook asked for a stop, so the emulator ended by itself. A recorded bad access explains it
  // best; otherwise the engine's error and pc are reported.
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
  // After a hand-over the name is "kernel" wherever the run stopped later, even if the symbols
  // name that address.
  r.stop_symbol = b.stop == Stop::HandOver || b.handover ? "kernel" : b.names.function_at(b.stop_pc);
  r.handover = b.handover;
  for (unsigned i = 1; i < 32; ++i) uc_reg_read(uc, UC_MIPS_REG_0 + i, &r.gpr[i]);
  uc_reg_read(uc, UC_MIPS_REG_HI, &r.hi);
  uc_reg_read(uc, UC_MIPS_REG_LO, &r.lo);
  r.cp0 = b.cp0.snapshot(b.profile.instructions());
  r.console = b.uart.console();
  r.uart_words = b.uart.words();
  r.uart_events = b.uart.events();
  r.uart_status_reads = b.uart.status_reads();
  // The lists are moved out, which is fine because run() does its work once.
  r.events = std::move(b.events);
  r.violations = std::move(b.violations);
  r.instructions = b.profile.instructions();
  // Names are resolved here, after the run, so region_of sees the final ran_high.
  r.per_region = b.profile.per_region([&b](uint32_t addr) { return b.region_of(addr); });
  // The distance from the stack's top down to the lowest store: a top of 0x80200000 and a lowest
  // store at 0x801FFFE0 give 32 bytes.
  r.stack_depth = b.lowest_stack == UINT32_MAX ? 0 : b.stack_hi - b.lowest_stack;
  r.access_violations = b.checks->count();
  // Comes after the violations were moved into the result, so the summary is the last entry. With
  // 20 violations and a limit of 16 it reads "... and 4 more access violations".
  if (r.access_violations > cfg_.max_access_reports)
    r.violations.push_back("... and " + std::to_string(r.access_violations - cfg_.max_access_reports) +
                           " more access violations");
  r.late_phase_from = b.checks->late_from();
  return r;
}

}  // namespace sim
