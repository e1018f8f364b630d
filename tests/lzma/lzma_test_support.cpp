/*
 * Wraps liblzma as the yardstick for LZMA-alone streams, builds buffers that expose stray reads
 * and writes, and generates test input. The buffers work by pre-filling: contents are laid down at
 * construction, the code under test runs, and the check methods then compare what is left with the
 * fill values. GuardedOutput sits on FencedBytes, so overruns hit pattern bytes first and an
 * unmapped-access fault after them. The generators step a 32-bit xorshift state derived from the
 * seed, so the order of draws is part of their output.
 */
#include "lzma_test_support.h"

#include "lzma_symbols.h"

#include <lzma.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace lzma_test {

// A damaged or truncated stream does not throw: whatever was decoded before the error stays in
// output, and code tells why decoding stopped. Only a failure to set up the decoder throws.
ReferenceResult reference_decode(const std::vector<uint8_t>& alone_stream) {
  ReferenceResult r;
  lzma_stream strm = LZMA_STREAM_INIT;
  if (lzma_alone_decoder(&strm, UINT64_MAX) != LZMA_OK) throw std::runtime_error("lzma_alone_decoder");
  strm.next_in = alone_stream.data();
  strm.avail_in = alone_stream.size();
  std::vector<uint8_t> buf(1 << 16);
  lzma_ret ret;
  do {
    strm.next_out = buf.data();
    strm.avail_out = buf.size();
    // All input is handed over at once, so LZMA_FINISH holds from the first call. A truncated
    // stream cannot loop forever, since liblzma answers LZMA_BUF_ERROR once it can make no more
    // progress.
    ret = lzma_code(&strm, LZMA_FINISH);
    r.output.insert(r.output.end(), buf.data(), buf.data() + (buf.size() - strm.avail_out));
  } while (ret == LZMA_OK);
  lzma_end(&strm);
  r.code = ret;
  r.ok = ret == LZMA_STREAM_END;
  return r;
}

std::vector<uint8_t> reference_encode(const std::vector<uint8_t>& data, unsigned lc, unsigned lp,
                                      unsigned pb, uint32_t dict_size) {
  lzma_options_lzma opt;
  // The preset fills every encoder option first; the four assignments after it must follow, or
  // they would be overwritten.
  if (lzma_lzma_preset(&opt, 6)) throw std::runtime_error("lzma_lzma_preset");
  opt.lc = lc;
  opt.lp = lp;
  opt.pb = pb;
  opt.dict_size = dict_size;
  lzma_stream strm = LZMA_STREAM_INIT;
  if (lzma_alone_encoder(&strm, &opt) != LZMA_OK) throw std::runtime_error("lzma_alone_encoder");
  // There is one lzma_code call and no loop, so the buffer must hold the whole result. 1000 input
  // bytes get 1000 + 500 + 4096 = 5596; if that were too small, the return would not be
  // LZMA_STREAM_END and the function throws.
  std::vector<uint8_t> out(data.size() + data.size() / 2 + 4096);
  strm.next_in = data.data();
  strm.avail_in = data.size();
  strm.next_out = out.data();
  strm.avail_out = out.size();
  lzma_ret ret = lzma_code(&strm, LZMA_FINISH);
  out.resize(out.size() - strm.avail_out);
  lzma_end(&strm);
  if (ret != LZMA_STREAM_END) throw std::runtime_error("lzma_alone_encoder: stream not finished");
  return out;
}

// ---- fenced memory ---------------------------------------------------------

void FencedBytes::map(size_t len) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // Rounds up to whole pages. With 4096-byte pages, len 5000 gives body 8192 and map_len_ 12288,
  // and data_ starts at offset 3192 so that it ends exactly at 8192. A len of 0 gives body 0, and
  // data_ then points at the fence itself.
  const size_t body = (len + page - 1) / page * page;
  map_len_ = body + page;
  void* p = mmap(nullptr, map_len_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::runtime_error("mmap");
  base_ = static_cast<uint8_t*>(p);
  if (mprotect(base_ + body, page, PROT_NONE) != 0) throw std::runtime_error("mprotect");
  data_ = base_ + body - len;
  len_ = len;
}

FencedBytes::FencedBytes(const std::vector<uint8_t>& contents) {
  map(contents.size());
  // An empty vector may return a null data(), which memcpy must not be given even for zero bytes.
  if (!contents.empty()) std::memcpy(data_, contents.data(), contents.size());
}

FencedBytes::FencedBytes(size_t len, uint8_t fill) {
  map(len);
  std::memset(data_, fill, len);
}

FencedBytes::~FencedBytes() { munmap(base_, map_len_); }

GuardedOutput::GuardedOutput(size_t limit, size_t guard)
    : limit_(limit), guard_(guard), mem_(limit + guard, kFill) {
  std::memset(mem_.data() + limit, kGuard, guard);
}

// With limit 10 and guard 4, index 9 must still hold kFill and index 10 kGuard. A byte rewritten
// with its own pre-filled value counts as unchanged.
size_t GuardedOutput::first_changed(size_t from) const {
  const uint8_t* p = mem_.data();
  for (size_t i = from; i < limit_ + guard_; ++i) {
    uint8_t want = i < limit_ ? kFill : kGuard;
    if (p[i] != want) return i;
  }
  return static_cast<size_t>(-1);
}

// from + count must not exceed limit + guard, or the copy runs into the fence page.
std::vector<uint8_t> GuardedOutput::bytes(size_t from, size_t count) const {
  return std::vector<uint8_t>(mem_.data() + from, mem_.data() + from + count);
}

GuardedWorkspace::GuardedWorkspace(size_t cells) : count_(cells), cells_(cells + kGuardCells, kGarbage) {
  std::fill(cells_.begin() + cells, cells_.end(), kGuard);
}

bool GuardedWorkspace::guard_intact() const {
  return std::all_of(cells_.begin() + count_, cells_.end(), [](uint32_t c) { return c == kGuard; });
}

size_t GuardedWorkspace::count_equal(uint32_t value) const {
  return static_cast<size_t>(std::count(cells_.begin(), cells_.begin() + count_, value));
}

// kGarbage lies outside this range, so a cell that was never initialised makes the check fail.
bool GuardedWorkspace::all_probabilities() const {
  return std::all_of(cells_.begin(), cells_.begin() + count_,
                     [](uint32_t c) { return c >= 1 && c < 2048; });
}

// ---- data ------------------------------------------------------------------

std::vector<uint8_t> far_repeat_data(size_t block, size_t distance, uint32_t seed) {
  if (distance < block) throw std::invalid_argument("far_repeat_data: the repeat would overlap the block");
  // With block 4 and distance 10 the result is 14 bytes: random at 0 to 3, zeros at 4 to 9, the
  // copy at 10 to 13.
  std::vector<uint8_t> d(distance + block, 0);
  uint32_t x = seed * 2654435761u + 777;
  for (size_t i = 0; i < block; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    d[i] = static_cast<uint8_t>(x >> 11);
  }
  std::copy(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(block), d.begin() + static_cast<std::ptrdiff_t>(distance));
  return d;
}

std::vector<uint8_t> kernelish_data(size_t len, uint32_t seed) {
  static const char* const kWords[] = {
      "kernel", "init",  "mips",   "cache", "page",  "irq",   "sched", "vmalloc", "dma",
      "ath79",  "uart",  "flash",  "mtd",   "jffs2", "squash", "netdev", "wlan0", "eth0",
      " ",      "\n",    "\t",     "(",     ")",     ";",     ": ",    "0x",    "_"};
  uint32_t x = seed * 2654435761u + 12345;
  // Adding, removing or reordering a draw changes all data generated after it for the same seed.
  auto next = [&x]() {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  std::vector<uint8_t> d;
  d.reserve(len);
  while (d.size() < len) {
    uint32_t kind = next() % 10;
    if (kind < 5) {  // text made of words
      unsigned n = 4 + next() % 40;
      for (unsigned i = 0; i < n; ++i) {
        const char* w = kWords[next() % (sizeof kWords / sizeof kWords[0])];
        d.insert(d.end(), w, w + std::strlen(w));
      }
    } else if (kind < 7) {  // a table of big-endian words with small steps
      uint32_t v = next();
      unsigned n = 4 + next() % 64;
      for (unsigned i = 0; i < n; ++i) {
        v += next() % 64;
        for (int s = 24; s >= 0; s -= 8) d.push_back(static_cast<uint8_t>(v >> s));
      }
    } else if (kind < 8) {  // an earlier stretch again (far or near)
      // The size check keeps the modulus below from reaching zero or wrapping. At size 100, from
      // is 0 to 67, which leaves at least 33 bytes to copy.
      if (d.size() > 64) {
        size_t from = next() % (d.size() - 32);
        size_t n = std::min<size_t>(16 + next() % 400, d.size() - from);
        for (size_t i = 0; i < n; ++i) d.push_back(d[from + i]);
      }
    } else if (kind < 9) {  // a run of one byte
      uint8_t b = static_cast<uint8_t>(next() % 3 == 0 ? 0 : next());
      d.insert(d.end(), 8 + next() % 300, b);
    } else {  // noise
      unsigned n = 8 + next() % 100;
      for (unsigned i = 0; i < n; ++i) d.push_back(static_cast<uint8_t>(next()));
    }
  }
  // The last piece usually overshoots len, so the surplus is cut off.
  d.resize(len);
  return d;
}

void random_symbols(SymbolEncoder& enc, uint32_t seed, unsigned count) {
  uint32_t x = seed * 0x9E3779B9u + 0x7F4A7C15u;
  auto next = [&x]() {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  // The cases cover lengths 2 to 9, 10 to 17 and 18 to 273; the default gives extra weight to the
  // shortest, 2 to 4.
  auto length = [&]() -> uint32_t {
    switch (next() % 4) {
      case 0: return 2 + next() % 8;     // low coder
      case 1: return 10 + next() % 8;    // mid coder
      case 2: return 18 + next() % 256;  // high coder
      default: return 2 + next() % 3;
    }
  };
  for (unsigned i = 0; i < count; ++i) {
    uint32_t pos = enc.position();
    // Before any output there is nothing to refer back to, so the first symbol is forced to be a
    // literal.
    uint32_t kind = pos == 0 ? 0 : next() % 8;
    if (kind <= 2) {
      enc.literal(static_cast<uint8_t>(next() % 4 == 0 ? next() : 'a' + next() % 6));
    } else if (kind <= 4) {
      // Log-uniform distance: every slot range gets its share.
      unsigned bits = 1 + next() % 32;
      // Shifting a 32-bit value by 32 is undefined, hence the separate mask. With bits = 4 the
      // mask is 15 and d falls in 1 to 16.
      uint32_t d = 1 + (next() & (bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1)));
      if (d > pos) d = 1 + next() % pos;
      enc.match(d, length());
    } else if (kind <= 6) {
      enc.rep(next() % 4, length());
    } else {
      enc.short_rep();
    }
  }
}

std::string hex_dump(const std::vector<uint8_t>& bytes, size_t max) {
  std::string s;
  char buf[4];
  for (size_t i = 0; i < bytes.size() && i < max; ++i) {
    // Two digits, a space and the terminating null fill the four bytes of buf exactly.
    std::snprintf(buf, sizeof buf, "%02X ", bytes[i]);
    s += buf;
  }
  if (bytes.size() > max) s += "...";
  return s;
}

}  // namespace lzma_test
