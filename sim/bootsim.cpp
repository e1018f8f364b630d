// bootsim: boots a boot image on the bench and tells what happened.
//
//   bootsim [options] <loader.elf|loader.bin>
//
// `bootsim --help` lists the options with their defaults and the exit
// status. The symbols (function names, STACK_TOP, RAM_END, ...) come from the
// linked ELF beside the image, found by sim::symbols_beside (the image's name
// with its last extension replaced by ".link.elf"), or from --symbols FILE;
// bootsim names the file it used. Without --ram-size the board gets the RAM
// the image was linked for (its RAM_END), else RAM_SIZE_DEFAULT.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "sim/board.h"
#include "sim/elf.h"
#include "sim/firmware.h"
#include "sim/ram.h"
#include "tools/cli.h"

namespace {

// Exit status.
constexpr int EXIT_HANDOVER = 0, EXIT_FAILED = 1, EXIT_HALT = 2, EXIT_STOP_AT = 3;

// The defaults shown come from constants and default-constructed structs, so a change there
// reaches this text by itself. The arguments must keep the order of the placeholders: five %08x
// values, the budget (cast to match %llu), then the four exit codes.
void help() {
  std::printf(
      "usage: bootsim [options] IMAGE\n"
      "\n"
      "Boots IMAGE on the board test bench the way the board's firmware does: an ELF\n"
      "file (loader.elf) is placed by its loadable segments and entered at its entry\n"
      "point, any other file (loader.bin) is placed and entered at the load address.\n"
      "Prints the console output and a summary of the run (or, with --json, one JSON\n"
      "object with all of it).\n"
      "\n"
      "Numbers are decimal (4096) or 0x hexadecimal (0x1000).\n"
      "\n"
      "Options:\n"
      "  --load-addr ADDR      where a raw image is placed and entered\n"
      "                        (default 0x%08x, KERNEL_LOAD_ADDR)\n"
      "  --ram-size BYTES      the board's RAM, a multiple of 4096 up to 0x%08x\n"
      "                        (default: RAM_END of the symbols file, else 0x%08x)\n"
      "  --args A0,A1,A2,A3    the four boot arguments in a0..a3 (default 0,0,0,0)\n"
      "  --status VALUE        CP0 Status as the firmware leaves it (default 0x%08x)\n"
      "  --config VALUE        CP0 Config as the firmware leaves it (default 0x%08x)\n"
      "  --uart-busy N[,M]     status reads showing the UART busy before each character\n"
      "                        (N) and after it (M, default N) (default 0)\n"
      "  --stop-at SYMBOL|ADDR stop before the instruction at this symbol or address\n"
      "                        (default: no such stop)\n"
      "  --budget N            stop after N instructions (default %llu)\n"
      "  --symbols FILE        ELF file with the symbols (default: the image's name with\n"
      "                        its last extension replaced by .link.elf, if that file\n"
      "                        exists, else the image itself when it is an ELF file)\n"
      "  --stop-on-incoherent  stop at the first fetch of code not yet made coherent\n"
      "                        in the caches (default: report it and go on)\n"
      "  --run-kernel          go on into the kernel after the hand-over until it halts\n"
      "                        (default: stop at the hand-over)\n"
      "  --json                print the result as one JSON object instead of the text\n"
      "  --quiet               leave the console output out of the text summary\n"
      "  -h, --help            print this help and exit\n"
      "\n"
      "Exit status:\n"
      "  %d  the loader handed over to the kernel (with --run-kernel: and the kernel\n"
      "     then halted), with no violation\n"
      "  %d  the run failed: a fault, the budget ran out, or any violation (UART,\n"
      "     caches, CP0); or bad command line, or an image or symbols file that\n"
      "     cannot be used (the message says which and why)\n"
      "  %d  the program halted (a branch to itself) without a hand-over\n"
      "  %d  the run reached --stop-at\n",
      KERNEL_LOAD_ADDR, sim::UART_PHYS, RAM_SIZE_DEFAULT, sim::Cp0Regs().status, sim::Cp0Regs().config,
      static_cast<unsigned long long>(sim::RunSetup().budget), EXIT_HANDOVER, EXIT_FAILED, EXIT_HALT, EXIT_STOP_AT);
}

// A bad command line: one line on stderr, naming the option.
[[noreturn]] void bad(const std::string& msg) {
  std::fprintf(stderr, "bootsim: %s (bootsim --help lists the options)\n", msg.c_str());
  // Does not return, so callers may go on as if their input were good. The status is the same 1
  // that a failed run gives; only the message tells the two apart.
  std::exit(EXIT_FAILED);
}

// Parses one option value in 0..max. A parse error ends the program through bad(), so the caller
// gets a usable number and has no error to check; limits such as non-zero or a multiple of 4096
// are left to the caller.
uint64_t number_arg(const std::string& opt, const std::string& v, uint64_t max) {
  uint64_t out;
  std::string error;
  if (!cli::parse_number(opt, v, 0, max, &out, &error)) bad(error);
  return out;
}

// The cast loses nothing, because number_arg has already refused values above UINT32_MAX.
uint32_t u32_arg(const std::string& opt, const std::string& v) { return uint32_t(number_arg(opt, v, UINT32_MAX)); }

// "1,2,3" -> three values; each must be a number.
std::vector<uint32_t> list_arg(const std::string& opt, const std::string& v) {
  // The result has at least one element, since the loop stores an item before it tests for the
  // end; --uart-busy relies on this when it reads l[0].
  std::vector<uint32_t> out;
  size_t from = 0;
  while (true) {
    const size_t comma = v.find(',', from);
    // For "1,2": from 0 finds the comma at 1 and takes one character, "1"; from 2 finds no comma
    // and takes the rest, "2", then returns.
    const std::string item = v.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    uint64_t x;
    std::string error;
    // The parser's message covers the single item, so the whole list is added to show where it
    // stood.
    if (!cli::parse_number(opt, item, 0, UINT32_MAX, &x, &error)) bad(error + ", in '" + v + "'");
    out.push_back(uint32_t(x));
    if (comma == std::string::npos) return out;
    from = comma + 1;
  }
}

std::string json_str(const std::string& s) {
  std::string o = "\"";
  // The loop variable must be unsigned: with a signed char, 0xE9 would be negative and print as
  // ffffffe9 instead of 00e9.
  for (unsigned char c : s) {
    switch (c) {
      case '"': o += "\\\""; break;
      case '\\': o += "\\\\"; break;
      case '\n': o += "\\n"; break;
      case '\r': o += "\\r"; break;
      case '\t': o += "\\t"; break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          // The escape takes 7 bytes: backslash, u, four hex digits and the terminating NUL.
          char b[8];
          std::snprintf(b, sizeof b, "\\u%04x", c);
          o += b;
        } else {
          o += char(c);
        }
    }
  }
  return o + "\"";
}

const char* event_name(sim::CpuEvent::Kind k) {
  switch (k) {
    case sim::CpuEvent::Mfc0: return "mfc0";
    case sim::CpuEvent::Mtc0: return "mtc0";
    case sim::CpuEvent::Ehb: return "ehb";
    case sim::CpuEvent::Sync: return "sync";
    case sim::CpuEvent::Cache: return "cache";
  }
  // Reached only by a value that is none of the kinds above; the switch has no default, which lets
  // a compiler warn when a new kind is left out.
  return "?";
}

// Maps a result to the exit status; the order of the tests matters. A violation outranks
// everything, so even a completed hand-over then gives 1.
int exit_code(const sim::RunResult& r) {
  if (!r.violations.empty()) return EXIT_FAILED;
  // With --run-kernel a good run ends in Halt after the hand-over. This must come before the
  // switch, which would report that halt as 2, the status for a halt without a hand-over.
  if (r.handover && r.stop == sim::Stop::Halt) return EXIT_HANDOVER;
  switch (r.stop) {
    case sim::Stop::HandOver: return EXIT_HANDOVER;
    case sim::Stop::Halt: return EXIT_HALT;
    case sim::Stop::StopSymbol: return EXIT_STOP_AT;
    default: return EXIT_FAILED;
  }
}

// What the run was given, besides the result: both outputs say it.
struct Setup {
  std::string image;
  std::string symbols;   // "" when there are none
  // In bytes; main fills it in once it has settled which source decides the size.
  uint32_t ram_size = 0;
  std::string ram_from;  // "--ram-size", "RAM_END of <file>", "default"
};

// The registers as an array in register-number order, so index 4 is a0 and index 29 is sp. Values
// are hex strings because JSON has no hexadecimal numbers.
std::string json_gprs(const std::array<uint32_t, 32>& g) {
  std::string s = "[";
  for (int i = 0; i < 32; ++i) s += (i ? ", " : "") + json_str(sim::hex32(g[i]));
  return s + "]";
}

std::string json_cp0(const sim::Cp0Regs& c) {
  using sim::hex32;
  return "{\"status\": " + json_str(hex32(c.status)) + ", \"cause\": " + json_str(hex32(c.cause)) +
         ", \"config\": " + json_str(hex32(c.config)) + ", \"count\": " + json_str(hex32(c.count)) +
         ", \"compare\": " + json_str(hex32(c.compare)) + ", \"watchlo\": " + json_str(hex32(c.watchlo)) +
         ", \"watchhi\": " + json_str(hex32(c.watchhi)) + "}";
}

// Writes the object by hand: each piece of text carries its own commas and line breaks, so a new
// field must bring its separator along. Addresses and register values are hex strings, while sizes
// and counts are plain numbers.
void print_json(const Setup& su, const sim::RunResult& r) {
  using sim::hex32;
  std::ostringstream o;
  o << "{\n  \"image\": " << json_str(su.image) << ",\n";
  o << "  \"symbols\": " << json_str(su.symbols) << ",\n";
  o << "  \"ram_size\": " << su.ram_size << ", \"ram_size_from\": " << json_str(su.ram_from) << ",\n";
  o << "  \"stop\": " << json_str(sim::stop_name(r.stop)) << ",\n";
  o << "  \"pc\": " << json_str(hex32(r.pc)) << ",\n";
  o << "  \"symbol\": " << json_str(r.stop_symbol) << ",\n";
  o << "  \"fault\": " << json_str(r.fault) << ",\n";
  o << "  \"gpr\": " << json_gprs(r.gpr) << ",\n";
  o << "  \"hi\": " << json_str(hex32(r.hi)) << ", \"lo\": " << json_str(hex32(r.lo)) << ",\n";
  o << "  \"cp0\": " << json_cp0(r.cp0) << ",\n";
  // The key is present either way, with null when there was no hand-over, so a reader need not
  // test for a missing field. These registers are the ones recorded at the hand-over; the
  // top-level gpr and cp0 belong to the end of the run.
  if (r.handover) {
    const auto& h = *r.handover;
    o << "  \"handover\": {\"pc\": " << json_str(hex32(h.pc)) << ", \"instructions\": " << h.instructions
      << ", \"console_bytes\": " << h.console_bytes << ",\n    \"gpr\": " << json_gprs(h.gpr)
      << ",\n    \"cp0\": " << json_cp0(h.cp0) << "},\n";
  } else {
    o << "  \"handover\": null,\n";
  }
  o << "  \"console\": " << json_str(r.console) << ",\n";
  o << "  \"uart_words\": " << r.uart_words.size() << ", \"uart_status_reads\": " << r.uart_status_reads << ",\n";
  o << "  \"instructions\": " << r.instructions << ",\n  \"per_region\": {";
  bool first = true;
  for (const auto& [name, n] : r.per_region) {
    o << (first ? "" : ", ") << json_str(name) << ": " << n;
    first = false;
  }
  o << "},\n  \"stack_depth\": " << r.stack_depth << ",\n";
  // Cache operations are summarised (a kernel flush is a million of them).
  size_t ncache = 0;
  o << "  \"events\": [";
  // Cleared only after an event has been printed, not by a skipped cache operation; otherwise a
  // list whose first entries are cache operations would begin with a comma.
  first = true;
  for (const auto& e : r.events) {
    if (e.kind == sim::CpuEvent::Cache) {
      ++ncache;
      continue;
    }
    o << (first ? "\n    " : ",\n    ") << "{\"kind\": " << json_str(event_name(e.kind))
      << ", \"pc\": " << json_str(hex32(e.pc));
    // Only the two CP0 moves name a register; for the other kinds reg, sel and value are left out.
    if (e.kind == sim::CpuEvent::Mfc0 || e.kind == sim::CpuEvent::Mtc0)
      o << ", \"reg\": " << e.reg << ", \"sel\": " << e.sel << ", \"value\": " << json_str(hex32(e.value));
    o << "}";
    first = false;
  }
  o << "],\n  \"cache_ops\": " << ncache << ",\n  \"violations\": [";
  for (size_t i = 0; i < r.violations.size(); ++i) o << (i ? ", " : "") << json_str(r.violations[i]);
  // The same function gives the process its exit status, so this field and the status agree.
  o << "],\n  \"exit\": " << exit_code(r) << "\n}\n";
  std::cout << o.str();
}

// The text form of the result. It does not print the console output itself; main does that first,
// unless --quiet is given.
void print_summary(const Setup& su, const sim::RunResult& r) {
  using sim::hex32;
  std::printf("\n--- bootsim: %s at pc %s%s%s\n", sim::stop_name(r.stop), hex32(r.pc).c_str(),
              r.stop_symbol.empty() ? "" : " in ", r.stop_symbol.c_str());
  if (!r.fault.empty()) std::printf("    %s\n", r.fault.c_str());
  std::printf("    image %s; symbols %s; RAM %u bytes (%s)\n", su.image.c_str(),
              su.symbols.empty() ? "none" : su.symbols.c_str(), su.ram_size, su.ram_from.c_str());
  if (r.handover) {
    const auto& h = *r.handover;
    // By the MIPS calling convention gpr 4 to 7 are a0 to a3 and gpr 29 is sp.
    std::printf("    hand-over at pc %s after %llu instructions: a0 %s  a1 %s  a2 %s  a3 %s  sp %s\n",
                hex32(h.pc).c_str(), (unsigned long long)h.instructions, hex32(h.gpr[4]).c_str(),
                hex32(h.gpr[5]).c_str(), hex32(h.gpr[6]).c_str(), hex32(h.gpr[7]).c_str(),
                hex32(h.gpr[29]).c_str());
  }
  // Copied into a vector so that it can be sorted by count, with the busiest region first. Regions
  // with equal counts may come in either order, as std::sort is not stable.
  std::vector<std::pair<std::string, uint64_t>> regions(r.per_region.begin(), r.per_region.end());
  std::sort(regions.begin(), regions.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::printf("    instructions: %llu\n", (unsigned long long)r.instructions);
  for (const auto& [name, n] : regions) std::printf("      %-24s %llu\n", name.c_str(), (unsigned long long)n);
  std::printf("    a0 %s  a1 %s  a2 %s  a3 %s  sp %s\n", hex32(r.gpr[4]).c_str(), hex32(r.gpr[5]).c_str(),
              hex32(r.gpr[6]).c_str(), hex32(r.gpr[7]).c_str(), hex32(r.gpr[29]).c_str());
  // The event count here includes cache operations, whereas the JSON output counts those apart as
  // cache_ops.
  std::printf("    uart: %zu words, %llu status reads; stack depth %u bytes; %zu CP0/cache events\n",
              r.uart_words.size(), (unsigned long long)r.uart_status_reads, r.stack_depth, r.events.size());
  if (r.violations.empty()) {
    std::printf("    violations: none\n");
  } else {
    std::printf("    violations: %zu\n", r.violations.size());
    // Only the first 20 are listed, but the line above gives the full number: 25 violations print
    // "25", 20 lines and "...". The JSON output lists them all.
    for (size_t i = 0; i < r.violations.size() && i < 20; ++i) std::printf("      %s\n", r.violations[i].c_str());
    if (r.violations.size() > 20) std::printf("      ...\n");
  }
}

}  // namespace

// Works in stages: parse the command line into cfg, settle the RAM size, build the board and load
// the image, check --stop-at, run, then print. The RAM size must be settled before the board is
// built, because the board is constructed from cfg.
int main(int argc, char** argv) {
  sim::BoardConfig cfg;
  // quiet affects the text output only; the JSON object contains the console either way.
  bool json = false, quiet = false;
  // Empty means the option was not given, which is what lets RAM_END or the default decide below.
  std::optional<uint32_t> ram_size;

  // These values are the indices of the entries in the options table below, and g.option is used
  // as both. A new option must go at the same place in the two lists, or values would reach the
  // wrong case.
  enum OptionId {
    O_LOAD_ADDR, O_RAM_SIZE, O_ARGS, O_STATUS, O_CONFIG, O_UART_BUSY, O_STOP_AT, O_BUDGET, O_SYMBOLS,
    O_INCOHERENT, O_RUN_KERNEL, O_JSON, O_QUIET, O_HELP,
  };
  static const std::vector<cli::Option> options = {
      {"load-addr", 0, "ADDR"},       {"ram-size", 0, "BYTES"}, {"args", 0, "A0,A1,A2,A3"},
      {"status", 0, "VALUE"},         {"config", 0, "VALUE"},   {"uart-busy", 0, "N[,M]"},
      {"stop-at", 0, "SYMBOL|ADDR"},  {"budget", 0, "N"},       {"symbols", 0, "FILE"},
      {"stop-on-incoherent", 0, nullptr}, {"run-kernel", 0, nullptr}, {"json", 0, nullptr},
      {"quiet", 0, nullptr},          {"help", 'h', nullptr},
  };
  const cli::Parsed parsed = cli::parse(argc, argv, options, "usage: bootsim [options] IMAGE");
  if (!parsed.ok) bad(parsed.error);
  // Help is looked for in a pass of its own, before any value is converted, so "--budget x --help"
  // prints the help instead of complaining about x. Errors found by cli::parse itself still come
  // first.
  for (const cli::Given& g : parsed.given) {
    if (g.option == O_HELP) {
      help();
      return 0;
    }
  }
  for (const cli::Given& g : parsed.given) {
    const std::string opt = std::string("--") + options[g.option].name;
    const std::string& v = g.value;
    switch (g.option) {
      case O_LOAD_ADDR: cfg.load_addr = u32_arg(opt, v); break;
      case O_RAM_SIZE: {
        const uint32_t n = u32_arg(opt, v);
        // RAM starts at physical address 0 and must end at or below the UART registers, so a size
        // equal to UART_PHYS is still allowed. Zero needs its own test because it passes the
        // multiple-of-4096 one.
        if (n == 0 || n % 4096 || n > sim::UART_PHYS)
          bad(opt + " takes a non-zero multiple of 4096 up to " + sim::hex32(sim::UART_PHYS) + " (the UART), got '" +
              v + "'");
        ram_size = n;
        break;
      }
      case O_ARGS: {
        const std::vector<uint32_t> l = list_arg(opt, v);
        // The count is checked before the copy, which writes one element for each value and has no
        // limit of its own.
        if (l.size() != 4) bad(opt + " takes four values, got " + std::to_string(l.size()) + " in '" + v + "'");
        std::copy(l.begin(), l.end(), cfg.args.begin());
        break;
      }
      case O_STATUS: cfg.cp0.status = u32_arg(opt, v); break;
      case O_CONFIG: cfg.cp0.config = u32_arg(opt, v); break;
      case O_UART_BUSY: {
        const std::vector<uint32_t> l = list_arg(opt, v);
        if (l.size() > 2) bad(opt + " takes one or two values (N or N,M), got " + std::to_string(l.size()));
        cfg.uart_busy_before = l[0];
        // A single value serves for both: "3" gives 3 before and 3 after, while "3,0" gives 3
        // before and none after.
        cfg.uart_busy_after = l.size() == 2 ? l[1] : l[0];
        break;
      }
      case O_STOP_AT:
        // An empty string in cfg.stop_at stands for no stop at all, so an empty value is refused
        // here rather than silently ignored.
        if (v.empty()) bad(opt + " takes a symbol or an address, got ''");
        cfg.stop_at = v;
        break;
      case O_BUDGET: cfg.budget = number_arg(opt, v, UINT64_MAX); break;
      case O_SYMBOLS:
        // Refused for the same reason: an empty symbols_path means that the file beside the image
        // is looked for.
        if (v.empty()) bad(opt + " takes a file name, got ''");
        cfg.symbols_path = v;
        break;
      case O_INCOHERENT: cfg.stop_on_incoherent = true; break;
      case O_RUN_KERNEL: cfg.run_kernel = true; break;
      case O_JSON: json = true; break;
      case O_QUIET: quiet = true; break;
    }
  }
  if (parsed.operands.empty()) bad("no image given");
  if (parsed.operands.size() > 1)
    bad("one image only, got '" + parsed.operands[0] + "' and '" + parsed.operands[1] + "'");

  Setup su;
  su.image = parsed.operands[0];
  su.symbols = cfg.symbols_path;
  if (su.symbols.empty()) {
    const std::string beside = sim::symbols_beside(su.image);
    std::vector<uint8_t> probe;
    // Reading the file serves only to learn whether it exists; its bytes are dropped and no error
    // text is asked for, since a missing file is normal here. A file named with --symbols skips
    // this, and is reported if it cannot be loaded.
    if (beside != su.image && sim::read_file(beside, &probe, nullptr)) su.symbols = beside;
  }

  // The board's RAM is the one the image was linked for: RAM_END of its
  // symbols, unless --ram-size says otherwise.
  if (ram_size) {
    // On this path the symbols file is not opened here, so its RAM_END is neither read nor
    // checked.
    cfg.ram_size = *ram_size;
    su.ram_from = "--ram-size";
  } else {
    cfg.ram_size = RAM_SIZE_DEFAULT;
    su.ram_from = "default";
    sim::ElfFile elf;
    std::string err;
    if (!su.symbols.empty()) {
      if (!elf.load(su.symbols, &err)) {
        std::fprintf(stderr, "bootsim: symbols: %s\n", err.c_str());
        return EXIT_FAILED;
      }
      if (const auto end = elf.symbol("RAM_END")) {
        // RAM_END is a KSEG0 address just past the RAM: 0x88000000 less the base 0x80000000 gives
        // 0x08000000, 128 MiB. An address below the base wraps round to a large size, but the
        // in_kseg0 test rejects it.
        const uint32_t size = *end - KSEG0_BASE;
        if (!sim::in_kseg0(*end) || size == 0 || size % 4096 || size > sim::UART_PHYS) {
          std::fprintf(stderr,
                       "bootsim: %s: RAM_END %s is no end of board RAM (KSEG0, a multiple of 4 KiB up to %s)\n",
                       su.symbols.c_str(), sim::hex32(*end).c_str(),
                       sim::hex32(KSEG0_BASE + sim::UART_PHYS).c_str());
          return EXIT_FAILED;
        }
        cfg.ram_size = size;
        su.ram_from = "RAM_END of " + su.symbols;
      }
    }
  }
  su.ram_size = cfg.ram_size;

  try {
    sim::Board board(cfg);
    std::string err;
    if (!board.load_file(su.image, &err)) {
      std::fprintf(stderr, "bootsim: %s\n", err.c_str());
      return EXIT_FAILED;
    }
    // The name found above was needed for RAM_END; from here on the report names the file the
    // board says it used, known only after load_file.
    su.symbols = board.symbols_file();
    uint32_t addr;
    // The text is accepted if it reads as an address or is a known symbol. A mistyped name thus
    // fails here, before the run starts; addr only receives the parsed value and is not used
    // further.
    if (!cfg.stop_at.empty() && !sim::stop_address(cfg.stop_at, &addr) && !board.lookup(cfg.stop_at)) {
      std::fprintf(stderr, "bootsim: --stop-at '%s': no such symbol in %s\n", cfg.stop_at.c_str(),
                   su.symbols.empty() ? "(no symbols file)" : su.symbols.c_str());
      return EXIT_FAILED;
    }
    const sim::RunResult r = board.run();
    if (json) {
      print_json(su, r);
    } else {
      if (!quiet) {
        std::string text;
        // Carriage returns are dropped so that console lines end as ordinary text lines; the JSON
        // output keeps them. The text goes out by length with fwrite, so NUL bytes and percent
        // signs in it do no harm.
        for (char ch : r.console)
          if (ch != '\r') text.push_back(ch);
        std::fwrite(text.data(), 1, text.size(), stdout);
      }
      print_summary(su, r);
    }
    return exit_code(r);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bootsim: %s\n", e.what());
    return EXIT_FAILED;
  }
}
