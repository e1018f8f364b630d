#include "tests/campaign/campaign.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "sim/uart.h"
#include "tests/support/image_builder.h"
#include "tests/support/loader_console.h"

namespace campaign {

namespace {

using testimg::BAD_PROPERTIES;
using testimg::BANNER;
using testimg::DATA_ERROR;
using testimg::GOOD_END;
using testimg::HALTED;
using testimg::NO_RAM;
using testimg::on_line;
using testimg::PROGRESS;

// splitmix64: a small generator whose sequence is the same on every machine
// and library, so that a seed names the same run everywhere.
struct Rng {
  uint64_t s;
  uint64_t next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t below(uint64_t n) { return n ? uint32_t(next() % n) : 0; }
  uint32_t in(uint32_t lo, uint32_t hi) { return lo + below(uint64_t(hi) - lo + 1); }  // [lo, hi]
  uint8_t byte() { return uint8_t(next()); }
  uint8_t other_than(uint8_t v) { return uint8_t(v + 1 + below(255)); }
};

std::vector<uint8_t> slice(const std::vector<uint8_t>& v, size_t from, size_t len) {
  from = std::min(from, v.size());
  len = std::min(len, v.size() - from);
  return std::vector<uint8_t>(v.begin() + long(from), v.begin() + long(from + len));
}

void append(std::vector<uint8_t>& to, const std::vector<uint8_t>& more) { to.insert(to.end(), more.begin(), more.end()); }

// Tables of 32-bit big-endian words, as a kernel's data sections hold them.
std::vector<uint8_t> word_table(uint32_t first, uint32_t step, size_t words) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < words; ++i) {
    const uint32_t w = first + uint32_t(i) * step;
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(w >> s));
  }
  return out;
}

std::vector<uint8_t> text_block(size_t len) {
  static const std::string lines =
      "Linux version 2.6.31 (build@host) (gcc version 4.3.3) #1 Mon Jan 1 00:00:00 UTC 2024\n"
      "CPU revision is: 00019374 (MIPS 24Kc)\nDetermined physical RAM map:\n memory: 02000000 @ 00000000 (usable)\n";
  std::vector<uint8_t> out;
  while (out.size() < len) out.insert(out.end(), lines.begin(), lines.end());
  out.resize(len);
  return out;
}

struct BaseRecipe {
  const char* name;
  unsigned lc, lp, pb;
  std::vector<uint8_t> (*kernel)();
};

std::vector<uint8_t> libc() {
  static const std::vector<uint8_t> bytes = testimg::read_file("/usr/mips-linux-gnu/lib/libc.so.6");
  return bytes;
}

// Kernels of a few tens of KB: code and data of a real MIPS big-endian
// binary, with the tables, text and zero runs a kernel image has.
std::vector<uint8_t> kernel_a() {
  std::vector<uint8_t> k;
  const std::string sample = std::string(VELKARO_SOURCE_DIR) + "/samples/build/kernel.bin";
  if (testimg::file_exists(sample)) append(k, testimg::read_file(sample));
  append(k, slice(libc(), 0x20000, 20000));
  append(k, word_table(KERNEL_LOAD_ADDR, 0x40, 1024));
  append(k, text_block(3000));
  return k;
}
std::vector<uint8_t> kernel_b() {
  std::vector<uint8_t> k = slice(libc(), 0x60000, 36000);
  append(k, std::vector<uint8_t>(4096, 0));
  append(k, slice(libc(), 0x150000, 8000));
  return k;
}
std::vector<uint8_t> kernel_c() {
  std::vector<uint8_t> k = slice(libc(), 0x100000, 12000);
  append(k, std::vector<uint8_t>(8192, 0));
  append(k, text_block(5000));
  append(k, word_table(0, 1, 2000));
  return k;
}

const BaseRecipe RECIPES[] = {
    {"campaign-a", 1, 2, 2, kernel_a},  // the loader's usual settings
    {"campaign-b", 3, 0, 2, kernel_b},  // the LZMA tools' default
    {"campaign-c", 0, 0, 0, kernel_c},  // the smallest workspace
};

// The bench as it comes, without the campaign's checks.
const sim::BoardConfig& plain_board() {
  static const sim::BoardConfig cfg;
  return cfg;
}

bool read_layout(const testimg::BuiltImage& img, BaseImage* b, std::string* err) {
  sim::Board probe(plain_board());
  std::string e;
  if (!probe.load_file(img.elf(), &e)) {
    *err = b->name + ": " + e;
    return false;
  }
  b->elf = img.elf();
  b->payload_start = probe.symbol("PAYLOAD_START");
  b->payload_end = probe.symbol("PAYLOAD_END");
  b->bss_start = probe.symbol("BSS_START");
  b->bss_end = probe.symbol("BSS_END");
  b->stack_top = probe.symbol("STACK_TOP");
  b->ram_end = probe.symbol("RAM_END");
  return true;
}

bool build_base(const BaseRecipe& recipe, BaseImage* out, std::string* err) {
  BaseImage b;
  b.name = recipe.name;
  b.lc = recipe.lc;
  b.lp = recipe.lp;
  b.pb = recipe.pb;
  b.kernel = recipe.kernel();
  testimg::ImageOptions o;
  o.lc = recipe.lc;
  o.lp = recipe.lp;
  o.pb = recipe.pb;
  // The board has 8 MiB of RAM above the loader: a corrupted properties byte
  // asking for the largest workspace (lc 8 + lp 4) meets the RAM check, and
  // lc 7 + lp 4 still fits, wherever the loader is linked.
  o.ram_size = testimg::RAM_8_MIB_ABOVE_LOADER;
  // The gap between the payload's end and the BSS must not be empty: reads
  // past the payload's end land there, where the bench can see them. A
  // payload that ends on a line boundary is made one kernel byte longer.
  for (int attempt = 0;; ++attempt) {
    const testimg::BuiltImage img = testimg::build_image(b.kernel, b.name, o);
    if (!img.ok) {
      *err = b.name + ": image build failed:\n" + img.output;
      return false;
    }
    if (!read_layout(img, &b, err)) return false;
    if (b.payload_end != b.bss_start) {
      b.payload = testimg::read_file(img.dir + "/payload.lzma");
      break;
    }
    if (attempt == 3) {
      *err = b.name + ": no image with a gap behind the payload";
      return false;
    }
    b.kernel.push_back(uint8_t(0x5A + attempt));
  }
  if (!b.payload_start || !b.stack_top || !b.ram_end || b.payload.size() != b.payload_end - b.payload_start) {
    *err = b.name + ": the link ELF lacks the layout symbols, or the payload does not match";
    return false;
  }

  // The clean boot tells the notice line and the clean instruction count.
  sim::Board board(plain_board());
  std::string e;
  if (!board.load_file(b.elf, &e)) {
    *err = b.name + ": " + e;
    return false;
  }
  const sim::RunResult r = board.run();
  const std::string head = on_line(BANNER), tail = on_line(PROGRESS + GOOD_END);
  const std::string& c = r.console;
  if (r.stop != sim::Stop::HandOver || c.size() < head.size() + tail.size() || c.compare(0, head.size(), head) ||
      c.compare(c.size() - tail.size(), tail.size(), tail)) {
    *err = b.name + ": the uncorrupted image does not boot: " + sim::stop_name(r.stop) + " " + r.fault +
           "\nconsole: " + c;
    return false;
  }
  std::string notice = c.substr(head.size(), c.size() - head.size() - tail.size());
  notice.erase(std::remove(notice.begin(), notice.end(), '\r'), notice.end());
  if (notice.empty() || notice.back() != '\n' || std::count(notice.begin(), notice.end(), '\n') != 1) {
    *err = b.name + ": the notice is not one line: " + notice;
    return false;
  }
  if (board.read(KERNEL_LOAD_ADDR, b.kernel.size()) != b.kernel) {
    *err = b.name + ": the uncorrupted image hands over a wrong kernel";
    return false;
  }
  b.notice = notice;
  b.clean_instructions = r.instructions;
  *out = std::move(b);
  return true;
}

}  // namespace

// Console text with its control characters spelt out, for one-line reports.
std::string printable(const std::string& s) {
  std::string o;
  for (unsigned char c : s) {
    if (c == '\n') o += "\\n";
    else if (c == '\r') o += "\\r";
    else if (c == '"' || c == '\\') o += std::string("\\") + char(c);
    else if (c < 0x20 || c >= 0x7F) {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02x", c);
      o += b;
    } else o += char(c);
  }
  return o;
}

namespace {

std::string hex8(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02x", v & 0xFF);
  return b;
}

}  // namespace

const char* outcome_name(Outcome o) {
  switch (o) {
    case Outcome::HandOver: return "hand-over";
    case Outcome::DataError: return "data error";
    case Outcome::Properties: return "properties";
    case Outcome::KernelSize: return "kernel size";
    case Outcome::Ram: return "RAM";
    case Outcome::Other: return "other";
  }
  return "?";
}

bool prepare_bases(std::vector<BaseImage>* bases, std::string* err) {
  bases->clear();
  for (const auto& recipe : RECIPES) {
    BaseImage b;
    if (!build_base(recipe, &b, err)) return false;
    bases->push_back(std::move(b));
  }
  return true;
}

bool build_cut(const BaseImage& from, uint32_t length, BaseImage* out, std::string* err) {
  BaseImage b = from;
  b.name = from.name + "-cut";
  testimg::ImageOptions o;
  o.raw_payload = true;
  o.ram_size = from.ram_end - KSEG0_BASE;  // the board of the image it is cut from
  for (int attempt = 0; attempt < 2; ++attempt, --length) {
    if (length < 18 || length > from.payload.size()) {
      *err = b.name + ": cannot cut the payload to " + std::to_string(length) + " bytes";
      return false;
    }
    b.payload.assign(from.payload.begin(), from.payload.begin() + length);
    const testimg::BuiltImage img = testimg::build_image(b.payload, b.name + "-" + std::to_string(length), o);
    if (!img.ok) {
      *err = b.name + ": image build failed:\n" + img.output;
      return false;
    }
    if (!read_layout(img, &b, err)) return false;
    if (b.payload_end - b.payload_start != length) {
      *err = b.name + ": the image does not hold the cut payload";
      return false;
    }
    if (b.payload_end != b.bss_start) {
      b.clean_instructions = 0;
      *out = std::move(b);
      return true;
    }
  }
  *err = b.name + ": no cut with a gap behind the payload";
  return false;
}

Header read_header(const std::vector<uint8_t>& p, const BaseImage& base) {
  Header h;
  auto at = [&](size_t i) -> uint32_t { return i < p.size() ? p[i] : 0; };
  h.properties = at(0);
  for (unsigned i = 0; i < 4; ++i) h.kernel_size |= at(5 + i) << (8 * i);
  if (h.properties >= 9 * 5 * 5) {
    h.refusal = Outcome::Properties;
    return h;
  }
  h.pb = h.properties / 45;
  h.lp = h.properties % 45 / 9;
  h.lc = h.properties % 9;
  h.workspace_bytes = 4 * (1846ull + (768ull << (h.lc + h.lp)));
  if (h.kernel_size == 0 || h.kernel_size > KERNEL_SIZE_MAX)
    h.refusal = Outcome::KernelSize;
  else if (base.stack_top + h.workspace_bytes > base.ram_end)
    h.refusal = Outcome::Ram;
  return h;
}

std::string transcript(const BaseImage& base, Outcome o, uint32_t kernel_size) {
  std::string t = BANNER + base.notice;
  switch (o) {
    case Outcome::HandOver: t += PROGRESS + GOOD_END; break;
    case Outcome::DataError: t += PROGRESS + DATA_ERROR + HALTED; break;
    case Outcome::Properties: t += BAD_PROPERTIES + HALTED; break;
    case Outcome::KernelSize:
      t += "Incorrect kernel size " + std::to_string(kernel_size) + " in LZMA stream header!\n" + HALTED;
      break;
    case Outcome::Ram: t += NO_RAM + HALTED; break;
    case Outcome::Other: break;
  }
  return on_line(t);
}

std::string Corruption::describe() const {
  std::ostringstream o;
  o << kind << ":";
  size_t shown = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    // A run of consecutive offsets with one value reads as a range.
    size_t j = i;
    while (j + 1 < bytes.size() && bytes[j + 1].first == bytes[j].first + 1 && bytes[j + 1].second == bytes[i].second) ++j;
    if (++shown > 12) {
      o << " ...";
      break;
    }
    if (j > i + 1)
      o << " [" << bytes[i].first << ".." << bytes[j].first << "]=" << hex8(bytes[i].second);
    else
      j = i, o << " [" << bytes[i].first << "]=" << hex8(bytes[i].second);
    i = j;
  }
  return o.str();
}

std::vector<uint8_t> Corruption::apply(std::vector<uint8_t> p) const {
  for (const auto& [off, v] : bytes)
    if (off < p.size()) p[off] = v;
  return p;
}

// Payload offsets whose value the loader never uses: the dictionary size, the
// high half of the size and the first coded byte.
static bool ignored_offset(uint32_t off) { return (off >= 1 && off <= 4) || (off >= 9 && off <= 13); }

Run plan(const std::vector<BaseImage>& bases, uint64_t seed) {
  Run run;
  run.seed = seed;
  Rng rng{seed * 0x2545F4914F6CDD1Dull + 1};
  run.base = rng.below(bases.size());
  const std::vector<uint8_t>& p = bases[run.base].payload;
  const uint32_t n = uint32_t(p.size());
  Corruption& c = run.corruption;
  auto set = [&](uint32_t off, uint8_t v) { c.bytes.push_back({off, v}); };
  auto change = [&](uint32_t off) { set(off, rng.other_than(p[off])); };
  switch (rng.below(8)) {
    case 0:
      c.kind = "one byte";
      change(rng.below(n));
      break;
    case 1: {
      c.kind = "several bytes";
      for (uint32_t k = rng.in(2, 8); k--;) change(rng.below(n));
      break;
    }
    case 2: {
      c.kind = "bit flips";
      for (uint32_t k = rng.in(1, 4); k--;) {
        const uint32_t off = rng.below(n);
        set(off, uint8_t(p[off] ^ (1u << rng.below(8))));
      }
      break;
    }
    case 3: {  // a run of erased (0xFF) or zeroed flash, often to the end: a cut-off image
      const uint8_t fill = rng.below(2) ? 0xFF : 0x00;
      const uint32_t from = rng.below(2) ? rng.in(HEADER_BYTES, n - 1) : rng.below(n);
      const uint32_t len = rng.below(2) ? n - from : rng.in(1, std::min<uint32_t>(256, n - from));
      c.kind = fill ? "run of 0xff" : "run of zeros";
      for (uint32_t i = 0; i < len; ++i) set(from + i, fill);
      break;
    }
    case 4: {
      c.kind = "properties byte";
      const uint32_t pick = rng.below(4);
      // Any byte; one above the limit; the largest workspace (lc 8, lp 4).
      set(0, pick == 0 ? rng.byte() : pick == 1 ? uint8_t(rng.in(225, 255)) : pick == 2 ? uint8_t(44 + 45 * rng.below(5))
                                                                                           : uint8_t(rng.below(225)));
      break;
    }
    case 5: {
      c.kind = "kernel size";
      const uint32_t real = uint32_t(bases[run.base].kernel.size());
      uint32_t size;
      switch (rng.below(6)) {
        case 0: size = 0; break;
        case 1: size = rng.in(1, real - 1); break;             // shorter than the stream: decoding stops early
        case 2: size = real + rng.in(1, 4096); break;          // longer than the stream
        case 3: size = KERNEL_SIZE_MAX + rng.in(0, 1); break;  // the largest, and one past it
        case 4: size = uint32_t(rng.next()); break;
        default: size = 0xFFFFFFFFu; break;                    // "size not stored"
      }
      for (unsigned i = 0; i < 4; ++i) set(5 + i, uint8_t(size >> (8 * i)));
      if (rng.below(2)) change(rng.in(5, 8));  // sometimes one size byte more
      break;
    }
    case 6:
      c.kind = "range coder start";
      for (uint32_t k = rng.in(1, 3); k--;) change(rng.in(HEADER_BYTES, HEADER_BYTES + 5));
      break;
    default:
      c.kind = "ignored bytes";
      for (uint32_t k = rng.in(1, 6); k--;) {
        uint32_t off = rng.in(1, 9);  // the dictionary size, the high half of the size, the first coded byte
        off = off <= 4 ? off : off + 4;
        change(off);
      }
      break;
  }
  for (auto& a : run.args) a = uint32_t(rng.next());
  return run;
}

// The budget. Clean boots of these kernels take 80 to 115 instructions per
// kernel byte (the decoder, and the flush at 2 cache operations per 32
// bytes), some 40,000 for startup's copy of the image and 10,000 for the
// messages. A corrupted stream costs no more per output byte than a clean
// one (every symbol writes at least one byte), so 400 per byte of the size
// in the header leaves room for literal-heavy garbage while stopping a
// decoder or a flush that runs away. The workspace is filled twice (by the
// decode step and again by the SDK's state set-up), about 16 instructions
// per cell in all: 1.6 million cells for lc + lp = 11, the largest that the
// campaign's board holds; 32 per cell leaves the same factor of two.
uint64_t instruction_budget(const Header& h) {
  constexpr uint64_t FIXED = 400000, PER_KERNEL_BYTE = 400, PER_WORKSPACE_CELL = 32;
  uint64_t b = FIXED;
  if (h.accepted()) b += PER_KERNEL_BYTE * h.kernel_size + PER_WORKSPACE_CELL * (h.workspace_bytes / 4);
  return b;
}

Report execute(const std::vector<BaseImage>& bases, const Run& run,
               const std::function<void(sim::BoardConfig&)>& adjust) {
  Report rep;
  rep.run = run;
  const BaseImage& base = bases[run.base];
  const std::vector<uint8_t> payload = run.corruption.apply(base.payload);
  const Header h = read_header(payload, base);
  rep.header = h;
  rep.kernel_expected_unchanged =
      !run.corruption.bytes.empty() &&
      std::all_of(run.corruption.bytes.begin(), run.corruption.bytes.end(),
                  [](const auto& b) { return ignored_offset(b.first); });

  using sim::AccessRange;
  using sim::Phase;
  sim::BoardConfig cfg;
  cfg.args = run.args;
  cfg.budget = instruction_budget(h);
  cfg.check_stores = true;
  cfg.late_phase_at = LOADER_BASE;  // the jump into loader_run, in the copy
  cfg.ram_size = base.ram_end - KSEG0_BASE;  // the RAM the image was built for
  const uint32_t ram0 = KSEG0_BASE, ram_end = ram0 + cfg.ram_size;
  const uint32_t kernel_end = h.accepted() ? KERNEL_LOAD_ADDR + h.kernel_size : KERNEL_LOAD_ADDR;
  const uint32_t workspace_end = h.accepted() ? base.stack_top + uint32_t(h.workspace_bytes) : base.stack_top;
  cfg.allowed_stores = {
      {LOADER_BASE, base.bss_start, Phase::Early, "the copy of the image"},
      {base.bss_start, base.bss_end, Phase::Any, "loader_state"},
      {base.bss_end, base.stack_top, Phase::Late, "the stack"},
      {KERNEL_LOAD_ADDR, kernel_end, Phase::Late, "the kernel"},
      {base.stack_top, workspace_end, Phase::Late, "the decoder workspace"},
  };
  const uint32_t copy_source_end = KERNEL_LOAD_ADDR + (base.bss_start - LOADER_BASE);
  cfg.forbidden_loads = {
      {ram0, KERNEL_LOAD_ADDR, Phase::Any, "RAM below the kernel"},
      {KSEG1_BASE, KSEG1_BASE + cfg.ram_size, Phase::Any, "RAM through KSEG1"},
      {copy_source_end, LOADER_BASE, Phase::Early, "RAM behind the copy's source"},
      {base.payload_end, base.bss_start, Phase::Late, "gap behind the payload"},
      {workspace_end, ram_end, Phase::Late, "RAM above the decoder workspace"},
  };
  // After the jump the loaded image is dead: the kernel area may be read
  // only where the decoder has written it (its dictionary); the workspace
  // and the stack, too, hold nothing worth reading before it is written.
  cfg.loads_need_stores = {
      {KERNEL_LOAD_ADDR, LOADER_BASE, Phase::Late, "the kernel area"},
      {base.stack_top, workspace_end, Phase::Late, "the decoder workspace"},
      {base.bss_end, base.stack_top, Phase::Late, "the stack"},
  };

  if (adjust) adjust(cfg);
  sim::Board board(cfg);
  std::string err;
  if (!board.load_file(base.elf, &err)) {
    rep.problems.push_back("cannot load " + base.elf + ": " + err);
    return rep;
  }
  for (const auto& [off, v] : run.corruption.bytes) board.write(base.loaded_payload_byte(off), &v, 1);
  rep.result = board.run();
  const sim::RunResult& r = rep.result;
  auto problem = [&](const std::string& s) { rep.problems.push_back(s); };

  // Which transcript is it?
  for (Outcome o : {Outcome::HandOver, Outcome::DataError, Outcome::Properties, Outcome::KernelSize, Outcome::Ram})
    if (r.console == transcript(base, o, h.kernel_size)) rep.outcome = o;

  if (r.stop != sim::Stop::HandOver && r.stop != sim::Stop::Halt)
    problem(std::string("the boot ended in ") + sim::stop_name(r.stop) + ": " + r.fault);
  if (rep.outcome == Outcome::Other)
    problem("the console is none of the loader's transcripts: \"" + printable(r.console) + "\"");
  const Outcome expected = h.accepted() ? Outcome::Other : h.refusal;
  if (rep.outcome != Outcome::Other) {
    if (h.accepted() && rep.outcome != Outcome::HandOver && rep.outcome != Outcome::DataError)
      problem(std::string("the header is acceptable, yet the boot ended with the ") + outcome_name(rep.outcome) +
              " message");
    if (!h.accepted() && rep.outcome != expected)
      problem(std::string("the header calls for the ") + outcome_name(expected) + " message, the boot printed the " +
              outcome_name(rep.outcome) + " one");
    const bool handed_over = rep.outcome == Outcome::HandOver;
    if (handed_over && r.stop != sim::Stop::HandOver)
      problem("the console announced the kernel, but the run ended in " + std::string(sim::stop_name(r.stop)));
    if (!handed_over && r.stop == sim::Stop::HandOver) problem("the boot halted on the console, yet handed over");
  }
  if (r.stop == sim::Stop::Halt && r.stop_symbol != "system_halt")
    problem("halted at pc " + sim::hex32(r.pc) + " in " + (r.stop_symbol.empty() ? "unknown code" : r.stop_symbol) +
            ", not in system_halt");
  if (r.stop == sim::Stop::HandOver)
    for (unsigned i = 0; i < 4; ++i)
      if (r.gpr[4 + i] != run.args[i])
        problem("a" + std::to_string(i) + " at the hand-over is " + sim::hex32(r.gpr[4 + i]) + ", the firmware gave " +
                sim::hex32(run.args[i]));
  if (rep.kernel_expected_unchanged) {
    if (r.stop != sim::Stop::HandOver)
      problem("only bytes that the loader ignores were changed, yet it did not hand over");
    else if (board.read(KERNEL_LOAD_ADDR, base.kernel.size()) != base.kernel)
      problem("only bytes that the loader ignores were changed, yet the kernel differs");
  }
  for (const auto& v : r.violations) problem(v);
  return rep;
}

}  // namespace campaign
