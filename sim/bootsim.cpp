// bootsim: boots a boot image on the bench and tells what happened.
//
//   bootsim <loader.elf|loader.bin> [options]
//     --load-addr A        where a raw image goes (default 0x80060000)
//     --ram-size N         bytes of RAM (default: RAM_END of the symbols ELF, else RAM_SIZE_DEFAULT)
//     --args a0,a1,a2,a3   boot arguments
//     --status V           CP0 Status left by the firmware
//     --config V           CP0 Config left by the firmware
//     --uart-busy N[,M]    status reads showing THR full before / after each character
//     --stop-at SYM|ADDR   stop before the instruction there
//     --budget N           instruction budget
//     --symbols FILE       ELF with the symbols (default: <stem>.link.elf beside the image)
//     --stop-on-incoherent stop at the first incoherent fetch
//     --run-kernel         go on into the kernel after the hand-over, until it halts
//     --json               print the result as JSON
//     --quiet              leave out the console text
//
// Exit status: 0 hand-over (with --run-kernel: hand-over, then the kernel
// halted), 2 halt, 3 stop-at, 1 fault, budget or any violation.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/board.h"
#include "sim/firmware.h"
#include "sim/ram.h"

namespace {

void usage() {
  std::fprintf(stderr,
               "usage: bootsim <loader.elf|loader.bin> [--load-addr A] [--ram-size N] [--args a0,a1,a2,a3]\n"
               "               [--status V] [--config V] [--uart-busy N[,M]] [--stop-at SYMBOL|ADDR]\n"
               "               [--budget N] [--symbols FILE] [--stop-on-incoherent] [--run-kernel]\n"
               "               [--json] [--quiet]\n");
}

bool parse_list(const std::string& s, std::vector<uint32_t>* out) {
  std::stringstream ss(s);
  std::string item;
  while (std::getline(ss, item, ',')) {
    uint32_t v;
    if (!sim::parse_u32(item, &v)) return false;
    out->push_back(v);
  }
  return true;
}

bool parse_u64(const std::string& s, uint64_t* out) {
  char* end = nullptr;
  unsigned long long v = std::strtoull(s.c_str(), &end, 0);
  if (!s.empty() && *end == 0 && s[0] != '-') {
    *out = v;
    return true;
  }
  double d = std::strtod(s.c_str(), &end);  // 4e9
  if (s.empty() || *end || d < 0 || d > 1.8e19) return false;
  *out = uint64_t(d);
  return true;
}

std::string json_str(const std::string& s) {
  std::string o = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': o += "\\\""; break;
      case '\\': o += "\\\\"; break;
      case '\n': o += "\\n"; break;
      case '\r': o += "\\r"; break;
      case '\t': o += "\\t"; break;
      default:
        if (c < 0x20 || c >= 0x7F) {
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
  return "?";
}

int exit_code(const sim::RunResult& r) {
  if (!r.violations.empty()) return 1;
  if (r.handover && r.stop == sim::Stop::Halt) return 0;
  switch (r.stop) {
    case sim::Stop::HandOver: return 0;
    case sim::Stop::Halt: return 2;
    case sim::Stop::StopSymbol: return 3;
    default: return 1;
  }
}

void print_json(const sim::RunResult& r) {
  using sim::hex32;
  std::ostringstream o;
  o << "{\n  \"stop\": " << json_str(sim::stop_name(r.stop)) << ",\n";
  o << "  \"pc\": " << json_str(hex32(r.pc)) << ",\n";
  o << "  \"symbol\": " << json_str(r.stop_symbol) << ",\n";
  o << "  \"fault\": " << json_str(r.fault) << ",\n";
  o << "  \"gpr\": [";
  for (int i = 0; i < 32; ++i) o << (i ? ", " : "") << json_str(hex32(r.gpr[i]));
  o << "],\n  \"hi\": " << json_str(hex32(r.hi)) << ", \"lo\": " << json_str(hex32(r.lo)) << ",\n";
  o << "  \"cp0\": {\"status\": " << json_str(hex32(r.cp0.status)) << ", \"cause\": " << json_str(hex32(r.cp0.cause))
    << ", \"config\": " << json_str(hex32(r.cp0.config)) << ", \"count\": " << json_str(hex32(r.cp0.count))
    << ", \"compare\": " << json_str(hex32(r.cp0.compare)) << ", \"watchlo\": " << json_str(hex32(r.cp0.watchlo))
    << ", \"watchhi\": " << json_str(hex32(r.cp0.watchhi)) << "},\n";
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
  first = true;
  for (const auto& e : r.events) {
    if (e.kind == sim::CpuEvent::Cache) {
      ++ncache;
      continue;
    }
    o << (first ? "\n    " : ",\n    ") << "{\"kind\": " << json_str(event_name(e.kind))
      << ", \"pc\": " << json_str(hex32(e.pc));
    if (e.kind == sim::CpuEvent::Mfc0 || e.kind == sim::CpuEvent::Mtc0)
      o << ", \"reg\": " << e.reg << ", \"sel\": " << e.sel << ", \"value\": " << json_str(hex32(e.value));
    o << "}";
    first = false;
  }
  o << "],\n  \"cache_ops\": " << ncache << ",\n  \"violations\": [";
  for (size_t i = 0; i < r.violations.size(); ++i) o << (i ? ", " : "") << json_str(r.violations[i]);
  o << "],\n  \"exit\": " << exit_code(r) << "\n}\n";
  std::cout << o.str();
}

void print_summary(const sim::RunResult& r) {
  using sim::hex32;
  std::printf("\n--- bootsim: %s at pc %s%s%s\n", sim::stop_name(r.stop), hex32(r.pc).c_str(),
              r.stop_symbol.empty() ? "" : " in ", r.stop_symbol.c_str());
  if (!r.fault.empty()) std::printf("    %s\n", r.fault.c_str());
  if (r.handover) {
    const auto& h = *r.handover;
    std::printf("    hand-over at pc %s after %llu instructions: a0 %s  a1 %s  a2 %s  a3 %s  sp %s\n",
                hex32(h.pc).c_str(), (unsigned long long)h.instructions, hex32(h.gpr[4]).c_str(),
                hex32(h.gpr[5]).c_str(), hex32(h.gpr[6]).c_str(), hex32(h.gpr[7]).c_str(),
                hex32(h.gpr[29]).c_str());
  }
  std::vector<std::pair<std::string, uint64_t>> regions(r.per_region.begin(), r.per_region.end());
  std::sort(regions.begin(), regions.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::printf("    instructions: %llu\n", (unsigned long long)r.instructions);
  for (const auto& [name, n] : regions) std::printf("      %-24s %llu\n", name.c_str(), (unsigned long long)n);
  std::printf("    a0 %s  a1 %s  a2 %s  a3 %s  sp %s\n", hex32(r.gpr[4]).c_str(), hex32(r.gpr[5]).c_str(),
              hex32(r.gpr[6]).c_str(), hex32(r.gpr[7]).c_str(), hex32(r.gpr[29]).c_str());
  std::printf("    uart: %zu words, %llu status reads; stack depth %u bytes; %zu CP0/cache events\n",
              r.uart_words.size(), (unsigned long long)r.uart_status_reads, r.stack_depth, r.events.size());
  if (r.violations.empty()) {
    std::printf("    violations: none\n");
  } else {
    std::printf("    violations: %zu\n", r.violations.size());
    for (size_t i = 0; i < r.violations.size() && i < 20; ++i) std::printf("      %s\n", r.violations[i].c_str());
    if (r.violations.size() > 20) std::printf("      ...\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  sim::BoardConfig cfg;
  std::string image;
  bool json = false, quiet = false, ram_size_given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    std::string v;
    uint32_t u;
    bool ok = true;
    if (a == "--json") {
      json = true;
    } else if (a == "--quiet") {
      quiet = true;
    } else if (a == "--run-kernel") {
      cfg.run_kernel = true;
    } else if (a == "--stop-on-incoherent") {
      cfg.stop_on_incoherent = true;
    } else if (a == "--load-addr") {
      ok = value(&v) && sim::parse_u32(v, &u);
      cfg.load_addr = u;
    } else if (a == "--ram-size") {
      ok = value(&v) && sim::parse_u32(v, &cfg.ram_size);
      ram_size_given = true;
    } else if (a == "--status") {
      ok = value(&v) && sim::parse_u32(v, &cfg.cp0.status);
    } else if (a == "--config") {
      ok = value(&v) && sim::parse_u32(v, &cfg.cp0.config);
    } else if (a == "--args") {
      std::vector<uint32_t> l;
      ok = value(&v) && parse_list(v, &l) && l.size() == 4;
      if (ok) std::copy(l.begin(), l.end(), cfg.args.begin());
    } else if (a == "--uart-busy") {
      std::vector<uint32_t> l;
      ok = value(&v) && parse_list(v, &l) && (l.size() == 1 || l.size() == 2);
      if (ok) {
        cfg.uart_busy_before = l[0];
        cfg.uart_busy_after = l.size() == 2 ? l[1] : l[0];
      }
    } else if (a == "--stop-at") {
      ok = value(&cfg.stop_at);
    } else if (a == "--budget") {
      ok = value(&v) && parse_u64(v, &cfg.budget);
    } else if (a == "--symbols") {
      ok = value(&cfg.symbols_path);
    } else if (a == "-h" || a == "--help") {
      usage();
      return 0;
    } else if (!a.empty() && a[0] == '-') {
      ok = false;
    } else if (image.empty()) {
      image = a;
    } else {
      ok = false;
    }
    if (!ok) {
      std::fprintf(stderr, "bootsim: bad argument '%s'\n", a.c_str());
      usage();
      return 1;
    }
  }
  if (image.empty()) {
    usage();
    return 1;
  }

  // The board's RAM is the one the image was built for: RAM_END of its
  // linked ELF, unless --ram-size says otherwise.
  if (!ram_size_given) {
    const std::string syms = cfg.symbols_path.empty() ? sim::symbols_beside(image) : cfg.symbols_path;
    sim::ElfFile elf;
    std::string err;
    if (syms != image && elf.load(syms, &err)) {
      if (const auto end = elf.symbol("RAM_END")) {
        const uint32_t size = *end - KSEG0_BASE;
        if (!sim::in_kseg0(*end) || size == 0 || size % 4096 || size > sim::UART_PHYS) {
          std::fprintf(stderr, "bootsim: %s: RAM_END %s is no board RAM end (KSEG0, a multiple of 4 KiB up to %s)\n",
                       syms.c_str(), sim::hex32(*end).c_str(), sim::hex32(KSEG0_BASE + sim::UART_PHYS).c_str());
          return 1;
        }
        cfg.ram_size = size;
      }
    }
  }

  try {
    sim::Board board(cfg);
    std::string err;
    if (!board.load_file(image, &err)) {
      std::fprintf(stderr, "bootsim: %s\n", err.c_str());
      return 1;
    }
    const sim::RunResult r = board.run();
    if (json) {
      print_json(r);
    } else {
      if (!quiet) {
        std::string text;
        for (char c : r.console)
          if (c != '\r') text.push_back(c);
        std::fwrite(text.data(), 1, text.size(), stdout);
      }
      print_summary(r);
    }
    return exit_code(r);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bootsim: %s\n", e.what());
    return 1;
  }
}
