// The board test bench: an AR7xxx/AR9xxx-like board on Unicorn. The board
// (sim/board.cpp: set-up, the run and its result) is built from
//   Ram            RAM from physical 0, through KSEG0 and KSEG1   (sim/ram.h)
//   Uart           the 16550 console at UART_BASE                  (sim/uart.h)
//   Cp0            the privileged registers, owned by the bench    (sim/cp0.h)
//   CacheModel     per-line coherence of the D- and I-caches       (sim/cache_model.h)
//   firmware       loads the boot image and enters it              (sim/firmware.h)
// and watches the run through
//   PrivEmulator   CP0 moves, barriers, cache operations; code scanning (sim/priv_emul.h)
//   Profile        instruction budget and per-function counts      (sim/profile.h)
//   AccessChecks   allowed stores, forbidden and premature loads   (sim/access_check.h)
//   AccessLocator  which instruction made an access                (sim/access_locator.h)
//   CodeNames      function names in the load and link views      (sim/code_names.h)
//
// Typical use:
//   sim::BoardConfig cfg;
//   cfg.args = {1, 0x81f00000, 0, 0xdeadbeef};
//   sim::Board board(cfg);
//   std::string err;
//   if (!board.load_file("build/image/loader.elf", &err)) ...;
//   sim::RunResult r = board.run();
//   // r.stop, r.gpr[4..7], r.events (CP0 accesses, ehb, sync, cache ops),
//   // r.console, r.violations, board.read(KERNEL_LOAD_ADDR, 64) ...
//
// BoardConfig has three parts: BoardSetup (the board: RAM, UART timing),
// RunSetup (one boot: load address, entry registers, budget, stop points)
// and CheckSetup (the access checks).
//
// How the run goes. The emulator runs the program at full speed; the bench
// watches it through
//   - a hook at the start of every translated block: instruction count and
//     budget, stop conditions, incoherent fetch, and a check that every CP0 or
//     cache instruction in the block is hooked;
//   - a hook on each CP0/cache/barrier instruction (found by scanning the code
//     before the run, and any block that runs later): mfc0/mtc0 are served by
//     the bench's Cp0 and skipped, the rest recorded;
//   - a store hook on KSEG0 RAM below `write_watch_end`, and all KSEG1 RAM,
//     feeding the cache model and the stack depth;
//   - the UART page, as a device.
// A block is counted as a whole when it starts (corrected when an emulated
// CP0 move leaves it early); a block that faults part-way counts in full.
// A run ends at the first of: hand-over, halt, stop_at, budget, fault.
//
// Results. Per-region instruction counts are keyed by the function (from the
// symbols ELF) holding each block's first instruction; code of the image run at
// its load address is named through the displacement to the link view; other
// code is "unknown". stop_at names a link address (or any address); the stop
// comes before the instruction there runs. For a hand-over, stop_symbol is
// "kernel". Performance: about 10^8 instructions per second, but stores cost
// ~70 ns each in the emulator; a 16 MB kernel boots in about 7 s.
//
// Access checks (off by default; CheckSetup): stores into RAM outside allowed
// ranges, loads from forbidden ranges, and loads of output not yet written,
// each in force in the early phase (before the relocated code first runs),
// the late one, or both. They hook all of RAM for stores, so they suit runs
// of small kernels.
//
// Limits: mfc0/mtc0 in a branch delay slot is reported as a fault (the bench
// cannot skip an instruction there). Code that runs from RAM at or above
// `write_watch_end` is not tracked for coherence after being written.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "boot/memory_map.h"
#include "sim/cp0.h"
#include "sim/elf.h"
#include "sim/uart.h"

namespace sim {

struct Fill {
  uint32_t vaddr;
  uint32_t len;
  std::vector<uint8_t> pattern;  // repeated; empty means zeros
};

// An address range for the access checks, [lo, hi), in force during one
// phase of the run or in both (see CheckSetup::late_phase_at).
enum class Phase { Any, Early, Late };
const char* phase_name(Phase p);
struct AccessRange {
  uint32_t lo = 0, hi = 0;
  Phase phase = Phase::Any;
  std::string name;  // named in the violation ("the gap", "kernel", ...)
};

// The board itself: what stays the same from one boot to the next.
struct BoardSetup {
  uint32_t ram_size = RAM_SIZE_DEFAULT;  // bytes of RAM from physical 0
  // Status reads showing THR full before / after each character (sim/uart.h).
  unsigned uart_busy_before = 0, uart_busy_after = 0;
};

// One boot: what the firmware loads and how it enters it, and when the run
// ends.
struct RunSetup {
  // Where a raw image goes (and is entered). ELF files load at their p_vaddr.
  std::optional<uint32_t> load_addr;
  // Entry point; default: e_entry, the raw load address, or the first address
  // given to load_bytes.
  std::optional<uint32_t> entry;
  std::array<uint32_t, 4> args{0, 0, 0, 0};  // a0..a3 at entry
  // The other general registers at entry: each its own value
  // entry_gpr_value(reg), so that a register the program should have kept
  // (or set) but did not shows; all zero without distinct_entry_gprs. What
  // was preset is in RunResult::entry_gpr.
  bool distinct_entry_gprs = true;
  Cp0Regs cp0;  // CP0 as the firmware leaves it
  // Garbage that the firmware leaves right behind the loaded image.
  uint32_t behind_image_bytes = 32;
  std::vector<uint8_t> behind_image_pattern{0xDE, 0xAD, 0xBE, 0xEF};
  std::vector<Fill> fills;  // applied after loading, before the run
  // ELF with the program's symbols. Empty: symbols_beside(the loaded file)
  // if present, else the loaded file itself when it is an ELF.
  std::string symbols_path;

  uint64_t budget = 4000000000ull;  // instructions
  std::string stop_at;              // symbol name or address ("0x80100010")
  bool stop_on_incoherent = false;
  // Go on into the kernel after the hand-over (its state is kept in
  // RunResult::handover) until it halts or another stop comes.
  bool run_kernel = false;
  // The hand-over is the first block at handover_addr after code at or above
  // loader_base ran.
  uint32_t handover_addr = KERNEL_LOAD_ADDR;
  uint32_t loader_base = LOADER_BASE;

  // Stores through KSEG0 below this address are tracked (cache model, stack).
  // Default: STACK_TOP if known, else the end of RAM.
  std::optional<uint32_t> write_watch_end;
  // Range in which the lowest store gives stack_depth. Default:
  // [BSS_END, STACK_TOP) from the symbols.
  std::optional<std::pair<uint32_t, uint32_t>> stack_range;
};

// The access checks (sim/access_check.h), all off unless set. A run has two
// phases: early until the first block that starts in KSEG0 at or above
// `late_phase_at`, late from that block on (default RunSetup::loader_base:
// for a relocating image, the jump into its copy). A violation names the
// access, its pc and the phase.
struct CheckSetup {
  std::optional<uint32_t> late_phase_at;
  // With check_stores, every store into RAM, through KSEG0 or KSEG1, must lie
  // wholly inside one of `allowed_stores` in force in its phase. Device
  // registers are not RAM: the UART checks its own accesses.
  bool check_stores = false;
  std::vector<AccessRange> allowed_stores;
  // A load that touches one of these in its phase is a violation.
  std::vector<AccessRange> forbidden_loads;
  // In its phase, a load from one of these of a byte that no store in that
  // phase has written yet is a violation: for output that the program may
  // read back only after writing it (a decoder's dictionary).
  std::vector<AccessRange> loads_need_stores;
  // Access violations beyond this many are counted, not described.
  unsigned max_access_reports = 16;
};

// Everything a Board is built with. Each part is also reachable as itself
// (board(), run(), checks()), which is what the bench's units take; the
// fields read as cfg.ram_size, cfg.args, cfg.allowed_stores alike.
struct BoardConfig : BoardSetup, RunSetup, CheckSetup {
  BoardSetup& board() { return *this; }
  const BoardSetup& board() const { return *this; }
  RunSetup& run() { return *this; }
  const RunSetup& run() const { return *this; }
  CheckSetup& checks() { return *this; }
  const CheckSetup& checks() const { return *this; }
};

enum class Stop { HandOver, Halt, StopSymbol, Budget, Fault };
const char* stop_name(Stop s);

struct CpuEvent {
  enum Kind { Mfc0, Mtc0, Ehb, Sync, Cache } kind;
  uint32_t pc;
  uint32_t reg;    // CP0 register number (Mfc0/Mtc0)
  uint32_t sel;    // CP0 select
  uint32_t value;  // value read or written; for Cache the effective address
  uint32_t op;     // cache operation (rt field); sync stype
};

struct RunResult {
  Stop stop = Stop::Fault;
  std::string fault;        // why, for Fault and Budget
  uint32_t pc = 0;          // where the run stopped (not yet executed)
  std::string stop_symbol;  // function holding pc, "" if unknown
  std::array<uint32_t, 32> gpr{};
  uint32_t hi = 0, lo = 0;
  std::array<uint32_t, 32> entry_gpr{};  // the registers as the program was entered
  Cp0Regs cp0;
  std::string console;  // low bytes of the THR words, as sent
  std::vector<uint32_t> uart_words;
  std::vector<UartEvent> uart_events;
  uint64_t uart_status_reads = 0;
  std::vector<CpuEvent> events;
  std::vector<std::string> violations;
  uint64_t instructions = 0;
  std::map<std::string, uint64_t> per_region;
  uint32_t stack_depth = 0;
  // Access checks: how many accesses broke them (each one described in
  // `violations`, up to max_access_reports), and the instruction count at
  // the start of the late phase (nullopt if it never came).
  uint64_t access_violations = 0;
  std::optional<uint64_t> late_phase_from;

  // With run_kernel: the state at the kernel's first instruction, and how
  // much of the console came before it.
  struct HandOverState {
    uint32_t pc = 0;
    std::array<uint32_t, 32> gpr{};
    Cp0Regs cp0;
    size_t console_bytes = 0;
    uint64_t instructions = 0;
  };
  std::optional<HandOverState> handover;

  // Only the events of one kind, e.g. the cache operations.
  std::vector<CpuEvent> events_of(CpuEvent::Kind k) const;
};

class Board {
 public:
  explicit Board(BoardConfig cfg = BoardConfig());
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // Loads a boot image the way the firmware does: an ELF file by its PT_LOAD
  // segments, anything else as a raw image at load_addr (default
  // KERNEL_LOAD_ADDR); an empty file is refused. Also finds the symbols ELF
  // (see symbols_path).
  bool load_file(const std::string& path, std::string* err);
  // Raw bytes at a KSEG0/KSEG1 address; the first call sets the default entry.
  void load_bytes(uint32_t vaddr, const std::vector<uint8_t>& bytes);
  // Uses this ELF for symbols (replacing any found by load_file).
  bool load_symbols(const std::string& path, std::string* err);
  // Direct RAM access, outside the emulated processor: no cache effects.
  void write(uint32_t vaddr, const void* src, size_t len);
  void fill(uint32_t vaddr, size_t len, const std::vector<uint8_t>& pattern);
  std::vector<uint8_t> read(uint32_t vaddr, size_t len) const;
  uint32_t read32(uint32_t vaddr) const;

  // Value of a symbol from the symbols ELF; 0 if absent.
  uint32_t symbol(const std::string& name) const;
  std::optional<uint32_t> lookup(const std::string& name) const;
  // The file the symbols came from ("" when there are none).
  const std::string& symbols_file() const;
  std::string function_at(uint32_t addr) const;

  // Runs the program from the entry point until a stop condition. Once.
  RunResult run();

  const BoardConfig& config() const { return cfg_; }

 private:
  struct Impl;
  BoardConfig cfg_;
  std::unique_ptr<Impl> impl_;
};

// The value that distinct_entry_gprs presets in register `reg` (1..31, a0..a3
// excepted): 0xDEAD0001 + reg * 0x100, e.g. 0xDEAD1D01 in sp. Odd and in
// mapped KSEG2, it faults when used as an address, and names its register.
constexpr uint32_t entry_gpr_value(unsigned reg) { return 0xDEAD0001u + (reg << 8); }

// A stop_at that names an address rather than a symbol: a number as every
// command line here takes it (decimal or 0x hexadecimal, see tools/cli.h).
bool stop_address(const std::string& stop_at, uint32_t* out);

}  // namespace sim
