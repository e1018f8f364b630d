// bootperf: where the instructions of one boot go.
//
// Builds boot images around a kernel (by default a realistic multi-megabyte
// MIPS big-endian binary: the cross toolchain's libraries), boots them on the
// bench up to the hand-over and turns the bench's per-function instruction
// counts into per-phase figures:
//   startup    CP0 set-up, copy to LOADER_BASE, cache write-back, BSS, stack
//   header     loader_run and payload_read_byte up to the decoder's call
//   decoder    decode_kernel and the LZMA SDK's functions
//   flush      flush_cache_range over the kernel
//   console    console_printf down to the UART accesses
//   hand-over  loader_run after the decoder, kernel_entry
// plus the loader's own size, its stack depth, the payload size for a few
// encoder settings and the decoder built at different optimisation levels.
// Counts are the emulator's executed instructions: they do not depend on the
// host's speed or load, so two runs on the same inputs print the same table.
//
//   bootperf [--kernel FILE] [--kernel-bytes N] [--quick]
//            [--decoder-build LABEL=LOADER_A]... [--default-decoder LABEL]
//            [--name PREFIX] [--doc FILE]
//
//   --kernel FILE        raw kernel image to carry (default: the realistic one)
//   --kernel-bytes N     take only the first N bytes of the kernel
//   --quick              the main boot only: no encoder settings, no decoder builds
//   --decoder-build L=A  also boot with the loader archive A (e.g. its decoder
//                        built at another -O level), labelled L; repeatable
//   --default-decoder L  the label whose flags the build uses by default
//   --name PREFIX        image directory names under build/test-images (default "perf")
//   --doc FILE           also write the report as a Markdown document
//
// The tables go to stdout as Markdown. Exit status 0 when every boot handed
// over with the kernel intact and without a bench violation, 1 otherwise.
#include <cxxabi.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "sim/board.h"
#include "sim/elf.h"
#include "tests/support/image_builder.h"

namespace {

constexpr uint32_t LINE = 32;
constexpr unsigned HEADER_BYTES = 13;
constexpr double OUTSIDE_DECODER_TARGET = 1.0;  // per cent of the boot

bool g_failed = false;
void fail(const std::string& why) {
  std::fprintf(stderr, "bootperf: %s\n", why.c_str());
  g_failed = true;
}

// ---------------------------------------------------------------------------
// The link map: which object each piece of the image came from.

struct MapPiece {
  std::string section;  // input section, e.g. ".text.lp_Print"; "*fill*" for padding
  uint32_t addr = 0, size = 0;
  std::string archive;  // ".../loader.a", or the object path when not from an archive
  std::string member;   // "lp_print.cpp.o"
};

bool parse_hex(const std::string& s, uint32_t* out) {
  if (s.size() < 3 || s[0] != '0' || s[1] != 'x') return false;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(s.c_str() + 2, &end, 16);
  if (*end) return false;
  *out = uint32_t(v);
  return true;
}

std::vector<std::string> split(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> t;
  std::string w;
  while (in >> w) t.push_back(w);
  return t;
}

// The input sections of the .image output section, as GNU ld's map lists
// them: a section name, then address, size and file on the same line or, for
// long names, on the next.
std::vector<MapPiece> parse_map(const std::string& path) {
  std::ifstream f(path);
  std::vector<MapPiece> pieces;
  if (!f) {
    fail("cannot read the link map " + path);
    return pieces;
  }
  std::string line, pending;
  bool in_image = false;
  auto add = [&](const std::string& name, const std::vector<std::string>& t, size_t at) {
    MapPiece p;
    p.section = name;
    if (t.size() < at + 2 || !parse_hex(t[at], &p.addr) || !parse_hex(t[at + 1], &p.size)) return false;
    if (t.size() > at + 2) {
      const std::string& file = t[at + 2];
      const size_t open = file.rfind('(');
      if (open != std::string::npos && file.back() == ')') {
        p.archive = file.substr(0, open);
        p.member = file.substr(open + 1, file.size() - open - 2);
      } else {
        p.archive = file;
        p.member = file.substr(file.rfind('/') + 1);
      }
    }
    if (p.size) pieces.push_back(p);
    return true;
  };
  while (std::getline(f, line)) {
    if (!in_image) {
      in_image = line.rfind(".image", 0) == 0;
      continue;
    }
    if (!line.empty() && line[0] != ' ') break;  // the next output section
    const auto t = split(line);
    if (t.empty()) continue;
    if (!pending.empty()) {
      if (add(pending, t, 0)) {
        pending.clear();
        continue;
      }
      pending.clear();
    }
    if (line.size() > 1 && line[0] == ' ' && line[1] != ' ' && line[1] != '*') {
      // " .text.x" alone (details follow) or " .text.x 0x.. 0x.. file"
      if (t.size() == 1)
        pending = t[0];
      else
        add(t[0], t, 1);
    } else if (t[0] == "*fill*") {
      add(t[0], t, 1);
    }
  }
  return pieces;
}

// "ns::fn" for "_ZN2ns2fnEv", as the bench names the functions it counts.
std::string readable(const std::string& name) {
  if (name.rfind("_Z", 0) != 0) return name;
  int status = 0;
  char* d = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
  if (status != 0 || !d) return name;
  std::string out(d);
  std::free(d);
  if (!out.empty() && out.back() == ')') {
    int depth = 0;
    for (size_t i = out.size(); i-- > 0;) {
      if (out[i] == ')') ++depth;
      if (out[i] == '(' && --depth == 0) {
        if (i > 0) out.resize(i);
        break;
      }
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Phases.

enum Phase { STARTUP, HEADER, DECODER, FLUSH, CONSOLE, HANDOVER, OTHER, PHASES };
const char* const PHASE_NAME[PHASES] = {"startup", "header", "decoder", "flush", "console", "hand-over", "other"};

bool file_exists(const std::string& p) { return testimg::file_exists(p); }

// The area of the loader an object of the archive belongs to. The console's
// objects are the ones built from console/ beside the archive.
Phase phase_of_object(const MapPiece& p) {
  const std::string& m = p.member;
  if (m == "startup.S.o") return STARTUP;
  if (m == "loader_run.cpp.o") return HEADER;  // split at the decoder's call
  if (m == "decompress.cpp.o" || m == "LzmaDec.o") return DECODER;
  if (m == "flush_cache_range.cpp.o") return FLUSH;
  if (m == "kernel_entry.S.o") return HANDOVER;
  const size_t slash = p.archive.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : p.archive.substr(0, slash);
  if (file_exists(dir + "/console/" + m)) return CONSOLE;
  return OTHER;
}

struct Image {
  testimg::BuiltImage built;
  std::vector<MapPiece> map;
  sim::ElfFile link;
  uint32_t payload_start = 0, payload_end = 0, bss_start = 0;
  uint32_t code_bytes = 0, rodata_bytes = 0, pad_bytes = 0;
  uint32_t code_of[PHASES] = {};
  uint32_t lzmadec_code = 0;  // the SDK's part of the decoder
  std::map<std::string, Phase> phase_of_fn;

  uint32_t sym(const std::string& n) const { return link.symbol(n).value_or(0); }
};

bool load_image(Image* im) {
  std::string err;
  if (!im->link.load(im->built.dir + "/loader.link.elf", &err)) {
    fail("cannot read " + im->built.dir + "/loader.link.elf: " + err);
    return false;
  }
  im->payload_start = im->sym("PAYLOAD_START");
  im->payload_end = im->sym("PAYLOAD_END");
  im->bss_start = im->sym("BSS_START");
  im->map = parse_map(im->built.dir + "/loader.map");
  std::vector<std::pair<uint32_t, const MapPiece*>> by_addr;
  for (const auto& p : im->map) {
    if (p.addr >= im->payload_start) continue;  // the payload and what follows
    if (p.section == "*fill*") {
      im->pad_bytes += p.size;
    } else if (p.section.rfind(".text", 0) == 0) {
      im->code_bytes += p.size;
      im->code_of[phase_of_object(p)] += p.size;
      if (p.member == "LzmaDec.o") im->lzmadec_code += p.size;
      by_addr.push_back({p.addr, &p});
    } else {
      im->rodata_bytes += p.size;
    }
  }
  // Merged string sections report sizes that need not add up; the layout's
  // own symbols are the reference for what lies before the payload.
  const uint32_t before_payload = im->payload_start - LOADER_BASE;
  if (im->code_bytes + im->rodata_bytes + im->pad_bytes != before_payload)
    im->rodata_bytes = before_payload - im->code_bytes - im->pad_bytes;

  // Each function symbol of the code, by the piece holding its address.
  std::sort(by_addr.begin(), by_addr.end());
  for (const auto& s : im->link.symbols()) {
    if (s.type != STT_FUNC && s.type != STT_NOTYPE) continue;
    if (s.value < LOADER_BASE || s.value >= im->payload_start || s.name.empty()) continue;
    auto it = std::upper_bound(by_addr.begin(), by_addr.end(), std::make_pair(s.value, (const MapPiece*)nullptr),
                               [](const auto& a, const auto& b) { return a.first < b.first; });
    if (it == by_addr.begin()) continue;
    const MapPiece& p = *std::prev(it)->second;
    if (s.value < p.addr + p.size) im->phase_of_fn.emplace(readable(s.name), phase_of_object(p));
  }
  return true;
}

// ---------------------------------------------------------------------------
// Boots.

struct Boot {
  sim::RunResult r;
  bool ok = false;
};

Boot boot(const Image& im, const std::string& stop_at = {}, const std::vector<uint8_t>* kernel = nullptr) {
  sim::BoardConfig cfg;
  cfg.stop_at = stop_at;
  sim::Board board(cfg);
  Boot b;
  std::string err;
  if (!board.load_file(im.built.elf(), &err)) {
    fail("cannot load " + im.built.elf() + ": " + err);
    return b;
  }
  b.r = board.run();
  const sim::Stop want = stop_at.empty() ? sim::Stop::HandOver : sim::Stop::StopSymbol;
  if (b.r.stop != want) {
    fail(im.built.dir + ": the boot ended in " + sim::stop_name(b.r.stop) +
         (stop_at.empty() ? "" : " before reaching " + stop_at) + (b.r.fault.empty() ? "" : ": " + b.r.fault) +
         "; console: " + b.r.console);
    return b;
  }
  for (const auto& v : b.r.violations) fail(im.built.dir + ": bench violation: " + v);
  if (kernel && board.read(KERNEL_LOAD_ADDR, kernel->size()) != *kernel) {
    fail(im.built.dir + ": the kernel in RAM differs from the one packed");
    return b;
  }
  b.ok = b.r.violations.empty();
  return b;
}

struct Figures {
  uint64_t phase[PHASES] = {};
  uint64_t total = 0;
  uint64_t unknown = 0;  // instructions in code no symbol names
  // startup, split at its loop labels (each stop counts the block it stops
  // in: a few instructions of error on counts in the millions)
  bool startup_split = false;
  uint64_t st_setup = 0, st_copy = 0, st_writeback = 0, st_rest = 0;
  uint64_t words_copied = 0, startup_lines = 0;
  uint64_t flush_lines = 0;
  uint64_t chars_sent = 0;
  uint64_t kernel_bytes = 0, payload_bytes = 0, image_bytes = 0;
  uint32_t stack_depth = 0;
  uint64_t header_console = 0;  // console instructions before the decoder's call

  double outside_share() const { return total ? 100.0 * double(total - phase[DECODER]) / double(total) : 0; }
  double per_output_byte() const { return kernel_bytes ? double(phase[DECODER]) / double(kernel_bytes) : 0; }
};

Phase phase_of(const Image& im, const std::string& fn) {
  auto it = im.phase_of_fn.find(fn);
  return it == im.phase_of_fn.end() ? OTHER : it->second;
}

// All the runs of one image: the full boot, and short ones that stop at the
// decoder's call and at the startup's loop labels.
Figures measure(const Image& im, const std::vector<uint8_t>& kernel, bool detail) {
  Figures f;
  f.kernel_bytes = kernel.size();
  f.payload_bytes = im.payload_end - im.payload_start;
  f.image_bytes = im.payload_end - LOADER_BASE;

  const Boot full = boot(im, {}, &kernel);
  if (!full.ok) return f;
  f.total = full.r.instructions;
  f.stack_depth = full.r.stack_depth;
  f.chars_sent = full.r.uart_words.size();
  for (const auto& [fn, n] : full.r.per_region) {
    if (fn == "unknown") f.unknown += n;
    f.phase[phase_of(im, fn)] += n;
  }
  if (f.unknown) fail(im.built.dir + ": " + std::to_string(f.unknown) + " instructions ran in unnamed code");
  for (const auto& e : full.r.events_of(sim::CpuEvent::Cache)) {
    if (e.op != 0x15) continue;  // count lines by their data-cache write-back
    (e.pc < LOADER_BASE ? f.startup_lines : f.flush_lines) += 1;
  }
  f.words_copied = (im.bss_start - LOADER_BASE) / 4;

  // The boot flow's own instructions: those before the decoder's call read
  // the header; those after it hand over.
  const Boot pre = boot(im, "decode_kernel");
  if (pre.ok) {
    uint64_t head = 0;
    for (const auto& [fn, n] : pre.r.per_region) {
      if (phase_of(im, fn) == HEADER) head += n;
      if (phase_of(im, fn) == CONSOLE) f.header_console += n;
    }
    f.phase[HANDOVER] += f.phase[HEADER] - head;
    f.phase[HEADER] = head;
  }

  if (detail && im.sym("copy_word") && im.sym("flush_line") && im.sym("clear_bss")) {
    // The labels are link addresses; startup runs them at the load address.
    auto at_load = [&](const char* s) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "0x%08x", im.sym(s) - LOADER_BASE + KERNEL_LOAD_ADDR);
      return std::string(buf);
    };
    const Boot a = boot(im, at_load("copy_word")), b = boot(im, at_load("flush_line")),
               c = boot(im, at_load("clear_bss"));
    if (a.ok && b.ok && c.ok) {
      f.startup_split = true;
      f.st_setup = a.r.instructions;
      f.st_copy = b.r.instructions - a.r.instructions;
      f.st_writeback = c.r.instructions - b.r.instructions;
      f.st_rest = f.phase[STARTUP] - c.r.instructions;
    }
  }
  uint64_t sum = 0;
  for (uint64_t p : f.phase) sum += p;
  if (sum != f.total) fail("the phases add up to " + std::to_string(sum) + ", the boot ran " + std::to_string(f.total));
  return f;
}

// ---------------------------------------------------------------------------
// Output.

std::string num(uint64_t v) {  // 1234567 -> "1,234,567"
  std::string s = std::to_string(v), o;
  for (size_t i = 0; i < s.size(); ++i) {
    if (i && (s.size() - i) % 3 == 0) o += ',';
    o += s[i];
  }
  return o;
}
std::string fix(double v, int digits) {
  char b[64];
  std::snprintf(b, sizeof b, "%.*f", digits, v);
  return b;
}
std::string pct(uint64_t part, uint64_t whole) { return whole ? fix(100.0 * double(part) / double(whole), 3) + " %" : "-"; }
std::string ratio(uint64_t a, uint64_t b, int digits = 2) { return b ? fix(double(a) / double(b), digits) : "-"; }
std::string mib(uint32_t dict) {
  return dict % (1u << 20) == 0 ? std::to_string(dict >> 20) + " MiB" : num(dict) + " B";
}

struct Variant {
  std::string label;
  unsigned lc, lp, pb;
  uint32_t dict;
  Figures f;
  bool ok = false;
};

struct DecoderBuild {
  std::string label, archive;
  Image im;
  Figures f;
  bool ok = false;
};

struct Report {
  std::string kernel_desc;
  Image main;
  Figures f;
  std::vector<Variant> variants;
  std::vector<DecoderBuild> builds;
  std::string default_decoder;
};

std::string phase_table(const Figures& f) {
  std::ostringstream o;
  o << "| phase | instructions | share of the boot | per unit |\n|---|---:|---:|---|\n";
  auto row = [&](const std::string& name, uint64_t n, const std::string& unit) {
    o << "| " << name << " | " << num(n) << " | " << pct(n, f.total) << " | " << unit << " |\n";
  };
  row("startup", f.phase[STARTUP],
      num(f.words_copied) + " words copied, " + num(f.startup_lines) + " lines written back");
  if (f.startup_split) {
    row("&nbsp;&nbsp;CP0 set-up, position test", f.st_setup, "");
    row("&nbsp;&nbsp;copy to LOADER_BASE", f.st_copy, ratio(f.st_copy, f.words_copied) + " per word");
    row("&nbsp;&nbsp;cache write-back of the copy", f.st_writeback,
        ratio(f.st_writeback, f.startup_lines) + " per line");
    row("&nbsp;&nbsp;BSS, stack, jump", f.st_rest, "");
  }
  row("header", f.phase[HEADER], num(HEADER_BYTES) + " header bytes read, properties checked");
  row("decoder", f.phase[DECODER],
      ratio(f.phase[DECODER], f.kernel_bytes) + " per output byte, " +
          ratio(f.phase[DECODER], f.payload_bytes) + " per payload byte");
  row("flush", f.phase[FLUSH], num(f.flush_lines) + " lines, " + ratio(f.phase[FLUSH], f.flush_lines) + " per line");
  row("console", f.phase[CONSOLE], num(f.chars_sent) + " characters, " + ratio(f.phase[CONSOLE], f.chars_sent) +
                                       " per character");
  row("hand-over", f.phase[HANDOVER], "boot flow after the decoder, jump to the kernel");
  if (f.phase[OTHER]) row("other", f.phase[OTHER], "code outside the phases above");
  o << "| **total** | **" << num(f.total) << "** | 100 % | |\n";
  o << "\nOutside the decoder: **" << num(f.total - f.phase[DECODER]) << "** instructions, **"
    << fix(f.outside_share(), 3) << " %** of the boot (target: at most " << fix(OUTSIDE_DECODER_TARGET, 0)
    << " %, " << (f.outside_share() <= OUTSIDE_DECODER_TARGET ? "met" : "NOT met") << ").\n";
  return o.str();
}

std::string size_table(const Image& im, const Figures& f) {
  std::ostringstream o;
  const uint32_t before = im.payload_start - LOADER_BASE;
  o << "| part of the loader | bytes |\n|---|---:|\n";
  o << "| code: startup | " << num(im.code_of[STARTUP]) << " |\n";
  o << "| code: boot flow (header, halt, hand-over) | " << num(im.code_of[HEADER] + im.code_of[HANDOVER]) << " |\n";
  o << "| code: decoder (decode_kernel + LZMA SDK) | " << num(im.code_of[DECODER]) << " (SDK "
    << num(im.lzmadec_code) << ") |\n";
  o << "| code: cache flush | " << num(im.code_of[FLUSH]) << " |\n";
  o << "| code: console | " << num(im.code_of[CONSOLE]) << " |\n";
  if (im.code_of[OTHER]) o << "| code: other (memcpy, memset) | " << num(im.code_of[OTHER]) << " |\n";
  o << "| strings and constants | " << num(im.rodata_bytes) << " |\n";
  o << "| alignment | " << num(im.pad_bytes) << " |\n";
  o << "| **loader before PAYLOAD_START** | **" << num(before) << "** |\n";
  o << "\nDeepest stack use: **" << num(f.stack_depth) << "** bytes of the " << num(STACK_SIZE) << "-byte stack.\n";
  return o.str();
}

std::string workload(const Report& rep) {
  std::ostringstream o;
  const Figures& f = rep.f;
  o << "Kernel: " << rep.kernel_desc << ", " << num(f.kernel_bytes) << " bytes. Payload (lc 1, lp 2, pb 2, "
    << "dictionary 8 MiB): " << num(f.payload_bytes) << " bytes (" << fix(100.0 * f.payload_bytes / f.kernel_bytes, 1)
    << " % of the kernel). Boot image: " << num(f.image_bytes) << " bytes.\n";
  return o.str();
}

std::string variant_table(const Report& rep) {
  std::ostringstream o;
  o << "| lc | lp | pb | dictionary | payload bytes | of the kernel | decoder per output byte | boot instructions | "
       "outside the decoder |\n|---:|---:|---:|---|---:|---:|---:|---:|---:|\n";
  for (const auto& v : rep.variants) {
    if (!v.ok) {
      o << "| " << v.lc << " | " << v.lp << " | " << v.pb << " | " << mib(v.dict) << " | failed | | | | |\n";
      continue;
    }
    o << "| " << v.lc << " | " << v.lp << " | " << v.pb << " | " << mib(v.dict) << " | " << num(v.f.payload_bytes)
      << " | " << fix(100.0 * v.f.payload_bytes / v.f.kernel_bytes, 2) << " % | " << fix(v.f.per_output_byte(), 2)
      << " | " << num(v.f.total) << " | " << fix(v.f.outside_share(), 3) << " % |\n";
  }
  return o.str();
}

const DecoderBuild* chosen_build(const Report& rep) {
  // The decoder is nearly the whole boot, so the build that boots in the
  // fewest instructions wins; its larger code costs only a few words more
  // to copy, and that is already in the total.
  const DecoderBuild* best = nullptr;
  for (const auto& b : rep.builds)
    if (b.ok && (!best || b.f.total < best->f.total)) best = &b;
  return best;
}

std::string build_table(const Report& rep) {
  std::ostringstream o;
  o << "| decoder build | LZMA SDK code bytes | decoder code bytes | loader before payload | decoder per output byte | "
       "boot instructions |\n|---|---:|---:|---:|---:|---:|\n";
  for (const auto& b : rep.builds) {
    if (!b.ok) {
      o << "| " << b.label << " | failed | | | | |\n";
      continue;
    }
    o << "| " << b.label << (b.label == rep.default_decoder ? " (default)" : "") << " | " << num(b.im.lzmadec_code)
      << " | " << num(b.im.code_of[DECODER]) << " | " << num(b.im.payload_start - LOADER_BASE) << " | "
      << fix(b.f.per_output_byte(), 2) << " | " << num(b.f.total) << " |\n";
  }
  return o.str();
}

std::string conclusions(const Report& rep) {
  std::ostringstream o;
  const Figures& f = rep.f;
  o << "- The decoder runs " << fix(100.0 - f.outside_share(), 2) << " % of the boot's instructions; everything else "
    << "together is " << fix(f.outside_share(), 3) << " % (target at most 1 %). Of that, the startup copy is the "
    << "largest part (" << pct(f.phase[STARTUP], f.total) << "): it grows with the payload, one word copied per "
    << ratio(f.st_copy ? f.st_copy : f.phase[STARTUP], f.words_copied) << " instructions, while the decoder grows "
    << "with the kernel. The flush costs " << ratio(f.phase[FLUSH], f.flush_lines) << " instructions per line, the "
    << "console " << ratio(f.phase[CONSOLE], f.chars_sent) << " per character on an idle UART.\n";
  o << "- The loader itself is " << num(rep.main.payload_start - LOADER_BASE) << " bytes before the payload, "
    << fix(100.0 * rep.main.code_of[DECODER] / std::max<uint32_t>(1, rep.main.payload_start - LOADER_BASE), 0)
    << " % of it the decoder; its deepest stack use is " << num(f.stack_depth) << " of " << num(STACK_SIZE)
    << " bytes.\n";
  const Variant* base = nullptr;
  for (const auto& v : rep.variants)
    if (v.ok && v.lc == 1 && v.lp == 2 && v.pb == 2 && v.dict == (8u << 20)) base = &v;
  for (const auto& v : rep.variants) {
    if (!v.ok || !base || &v == base) continue;
    const bool larger = v.f.payload_bytes >= base->f.payload_bytes;
    const uint64_t d = larger ? v.f.payload_bytes - base->f.payload_bytes : base->f.payload_bytes - v.f.payload_bytes;
    o << "- lc " << v.lc << " lp " << v.lp << " pb " << v.pb << ", dictionary " << mib(v.dict) << ": the payload is "
      << num(d) << " bytes " << (larger ? "larger" : "smaller") << " (" << (larger ? "+" : "-")
      << fix(100.0 * double(d) / double(base->f.payload_bytes), 2)
      << " %) than with lc 1 lp 2 pb 2 and 8 MiB; the decoder takes " << fix(v.f.per_output_byte(), 2)
      << " instructions per output byte against " << fix(base->f.per_output_byte(), 2) << ".\n";
  }
  if (const DecoderBuild* best = chosen_build(rep)) {
    const DecoderBuild* other = nullptr;
    for (const auto& b : rep.builds)
      if (b.ok && &b != best) other = &b;
    o << "- Decoder build: **" << best->label << "**";
    if (other) {
      o << " boots in " << fix(100.0 * double(other->f.total - best->f.total) / double(other->f.total), 1)
        << " % fewer instructions than " << other->label << " (" << fix(best->f.per_output_byte(), 2) << " against "
        << fix(other->f.per_output_byte(), 2) << " per output byte), for "
        << (best->im.lzmadec_code >= other->im.lzmadec_code
                ? num(best->im.lzmadec_code - other->im.lzmadec_code) + " bytes more"
                : num(other->im.lzmadec_code - best->im.lzmadec_code) + " bytes less")
        << " of SDK code. The decoder is the boot's time, and a few hundred bytes of code cost the copy only a few "
           "hundred instructions, so the build that boots in the fewest instructions is the one to ship";
    }
    if (!rep.default_decoder.empty())
      o << (best->label == rep.default_decoder
                ? ". The build's default (LZMA_CFLAGS " + rep.default_decoder + ") is that one"
                : ". The build's default is LZMA_CFLAGS " + rep.default_decoder + ": these figures call for " +
                      best->label + " instead");
    o << ". Counts are not cycles: a real board's load-use stalls and cache misses can move the two builds "
         "closer or apart, which only a timed boot on the board settles.\n";
  }
  return o.str();
}

std::string report_body(const Report& rep) {
  std::ostringstream o;
  o << "## Workload\n\n" << workload(rep) << "\n## Instructions per phase\n\n" << phase_table(rep.f);
  o << "\n## Size and stack\n\n" << size_table(rep.main, rep.f);
  if (!rep.variants.empty()) o << "\n## Encoder settings, same kernel\n\n" << variant_table(rep);
  if (!rep.builds.empty()) o << "\n## Decoder optimisation\n\n" << build_table(rep);
  o << "\n## Conclusions\n\n" << conclusions(rep);
  return o.str();
}

std::string document(const Report& rep) {
  std::ostringstream o;
  o << "# Boot performance\n\n"
       "Where the instructions of one boot go, from the first instruction of `startup` to the jump into the kernel, "
       "counted on the board test bench. The counts are the emulator's executed instructions, split by the function "
       "that ran them; they do not depend on the host or its load, so the same inputs give the same figures. They "
       "leave out what only a real board adds: cache misses, pipeline stalls, multiply and divide latency, and the "
       "serial line's own pace (at 115200 baud each character takes about 87 microseconds, whatever the CPU does; "
       "on the bench the UART is always ready).\n\n"
       "This file is written by `make bench`; edit tests/perf/bootperf.cpp, not the figures.\n\n";
  o << report_body(rep);
  o << "\n## How to reproduce\n\n"
       "    make bench\n\n"
       "builds the loader twice more (`make target TARGET_DIR=build/target-O2 LZMA_CFLAGS=-O2` and the same with "
       "`-Os`), then runs `build/bin/bootperf`, which builds the images under `build/test-images/perf-*` through "
       "tools/mkimage.sh, boots each on the bench, prints these tables and rewrites this file. It takes under a "
       "minute. `build/bin/bootperf --kernel FILE` measures another kernel; `--help` lists the options.\n\n"
       "How the phases are cut: each function counts towards the part of the loader its object file belongs to "
       "(from the link map). `loader_run` is split by a second boot that stops at `decode_kernel`: what it and "
       "`payload_read_byte` ran until then is the header phase, the rest of `loader_run` is the hand-over. The "
       "startup's split comes from boots that stop at its loop labels; each such stop also counts the block it "
       "stops in, a few instructions on counts in the millions.\n";
  return o.str();
}

// ---------------------------------------------------------------------------

void usage() {
  std::fprintf(stderr,
               "usage: bootperf [--kernel FILE] [--kernel-bytes N] [--quick]\n"
               "                [--decoder-build LABEL=LOADER_A]... [--default-decoder LABEL]\n"
               "                [--name PREFIX] [--doc FILE]\n");
}

bool build(const std::vector<uint8_t>& kernel, const std::string& name, const testimg::ImageOptions& opt,
           const std::string& archive, Image* im) {
  if (!archive.empty()) {
    // The image cache knows only the default archive: always rebuild.
    std::remove((std::string(VELKARO_BUILD_DIR) + "/test-images/" + name + "/built-with").c_str());
    setenv("VELKARO_LOADER_A", archive.c_str(), 1);
  }
  im->built = testimg::build_image(kernel, name, opt);
  if (!archive.empty()) unsetenv("VELKARO_LOADER_A");
  if (!im->built.ok) {
    fail("building " + name + " failed:\n" + im->built.output);
    return false;
  }
  return load_image(im);
}

}  // namespace

int main(int argc, char** argv) {
  std::string kernel_path, doc, prefix = "perf";
  uint64_t kernel_bytes = 0;
  bool quick = false;
  Report rep;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        usage();
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--kernel") {
      kernel_path = value();
    } else if (a == "--kernel-bytes") {
      kernel_bytes = std::strtoull(value().c_str(), nullptr, 0);
    } else if (a == "--quick") {
      quick = true;
    } else if (a == "--decoder-build") {
      const std::string v = value();
      const size_t eq = v.find('=');
      if (eq == std::string::npos || eq == 0) {
        usage();
        return 2;
      }
      rep.builds.push_back({v.substr(0, eq), v.substr(eq + 1), {}, {}, false});
    } else if (a == "--default-decoder") {
      rep.default_decoder = value();
    } else if (a == "--name") {
      prefix = value();
    } else if (a == "--doc") {
      doc = value();
    } else {
      usage();
      return a == "--help" || a == "-h" ? 0 : 2;
    }
  }

  std::vector<uint8_t> kernel;
  try {
    kernel = kernel_path.empty() ? testimg::realistic_kernel() : testimg::read_file(kernel_path);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bootperf: %s\n", e.what());
    return 1;
  }
  rep.kernel_desc = kernel_path.empty() ? "the cross toolchain's libc, libstdc++, libm and libgcc_s, concatenated"
                                        : kernel_path;
  if (kernel_bytes && kernel_bytes < kernel.size()) {
    kernel.resize(kernel_bytes);
    rep.kernel_desc += " (first " + num(kernel_bytes) + " bytes)";
  }

  if (!build(kernel, prefix + "-main", {}, "", &rep.main)) return 1;
  rep.f = measure(rep.main, kernel, true);

  if (!quick) {
    rep.variants = {{"", 1, 2, 2, 8u << 20, {}, false},
                    {"", 3, 0, 2, 8u << 20, {}, false},
                    {"", 1, 2, 2, 1u << 20, {}, false},
                    {"", 3, 0, 2, 1u << 20, {}, false}};
    for (auto& v : rep.variants) {
      if (v.lc == 1 && v.lp == 2 && v.dict == (8u << 20)) {  // the main image
        v.f = rep.f;
        v.ok = !g_failed;
        continue;
      }
      testimg::ImageOptions o;
      o.lc = v.lc, o.lp = v.lp, o.pb = v.pb, o.dict = v.dict;
      Image im;
      const std::string name = prefix + "-lc" + std::to_string(v.lc) + "lp" + std::to_string(v.lp) + "pb" +
                               std::to_string(v.pb) + "-d" + std::to_string(v.dict >> 20);
      if (!build(kernel, name, o, "", &im)) continue;
      const bool before = g_failed;
      g_failed = false;
      v.f = measure(im, kernel, false);
      v.ok = !g_failed;
      g_failed = g_failed || before;
    }
    for (auto& b : rep.builds) {
      std::string tag;  // "-O2" -> "O2"
      for (char c : b.label)
        if (std::isalnum(static_cast<unsigned char>(c))) tag += c;
      if (!build(kernel, prefix + "-decoder-" + tag, {}, b.archive, &b.im)) continue;
      const bool before = g_failed;
      g_failed = false;
      b.f = measure(b.im, kernel, false);
      b.ok = !g_failed;
      g_failed = g_failed || before;
    }
  }

  std::fputs(report_body(rep).c_str(), stdout);
  if (!doc.empty()) {
    std::ofstream out(doc, std::ios::trunc);
    out << document(rep);
    if (!out) {
      fail("cannot write " + doc);
    } else {
      std::printf("\nbootperf: wrote %s\n", doc.c_str());
    }
  }
  return g_failed ? 1 : 0;
}
