// Writes the decode fuzzer's seed corpus: whole payloads (13-byte LZMA-alone
// header + coded data), each small, each aimed at one corner of the decoder
// that random mutation would take long to find on its own.
//
//   make_fuzz_corpus OUTDIR
//
// Real streams come from the project's own encoder (the one boot images are
// built with), from liblzma and from the greedy test compressor (which also
// covers lc + lp above 4). Crafted streams come from the symbol encoder,
// which codes any symbol sequence, also ones no encoder would write.
// The committed corpus was made by this program; re-running it may give other
// bytes for the liblzma streams when liblzma changes, which does no harm.
#include <stdint.h>
#include <stdio.h>

#include <functional>
#include <string>
#include <vector>

#include "lzma_symbols.h"
#include "lzma_test_support.h"
#include "boot/memory_map.h"
#include "tools/lzma_alone.h"

using namespace lzma_test;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr uint32_t DICT_8M = 8u << 20;
constexpr uint32_t DICT_4K = 4u << 10;
constexpr uint64_t SIZE_UNKNOWN = ~uint64_t(0);

std::string out_dir;
size_t total_bytes = 0;
int files = 0;

void write(const std::string& name, const Bytes& payload) {
  const std::string path = out_dir + "/" + name;
  FILE* f = fopen(path.c_str(), "wb");
  if (!f || fwrite(payload.data(), 1, payload.size(), f) != payload.size() || fclose(f) != 0) {
    perror(path.c_str());
    exit(1);
  }
  total_bytes += payload.size();
  files++;
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes payload(unsigned lc, unsigned lp, unsigned pb, uint64_t size, const Bytes& coded,
              uint32_t dict = DICT_8M) {
  return concat(lzma_alone_header(lc, lp, pb, dict, size), coded);
}

// A payload from the symbol encoder: header size = what the symbols produce
// unless `size` is given.
Bytes crafted(unsigned lc, unsigned lp, unsigned pb, const std::function<void(SymbolEncoder&)>& symbols,
              int64_t size = -1, uint32_t dict = DICT_8M) {
  SymbolEncoder enc(lc, lp, pb);
  symbols(enc);
  return payload(lc, lp, pb, size < 0 ? enc.position() : uint64_t(size), enc.finish(), dict);
}

void set_size(Bytes& p, uint64_t size) {
  for (int i = 0; i < 8; i++) p[5 + i] = uint8_t(size >> (8 * i));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
    return 2;
  }
  out_dir = argv[1];

  // ---- real streams ---------------------------------------------------------
  const Bytes text = kernelish_data(6000, 1);
  // As boot images are built: size stated, no end marker.
  write("real-pack-lc1-lp2-pb2", lzma_alone_compress(text, 1, 2, 2, DICT_8M, false));
  write("real-pack-lc0-lp0-pb0", lzma_alone_compress(kernelish_data(2000, 2), 0, 0, 0, DICT_8M, false));
  write("real-pack-lc3-lp0-pb2-endmark", lzma_alone_compress(kernelish_data(3000, 3), 3, 0, 2, DICT_8M, true));
  write("real-pack-lc8-lp4-pb4", lzma_alone_compress(kernelish_data(1500, 4), 8, 4, 4, DICT_8M, false));
  write("real-pack-lc4-lp4-pb0", lzma_alone_compress(kernelish_data(1500, 5), 4, 4, 0, DICT_8M, false));
  // liblzma writes the unknown size and an end marker; as such the loader
  // refuses it, so state the real size, a smaller one and a larger one.
  {
    const Bytes data = kernelish_data(4000, 6);
    Bytes s = reference_encode(data, 0, 4, 4, DICT_8M);
    write("real-xz-lc0-lp4-pb4-unknown-size", s);
    set_size(s, data.size());
    write("real-xz-lc0-lp4-pb4-exact-size", s);
    set_size(s, data.size() - 100);
    write("real-xz-lc0-lp4-pb4-size-short-by-100", s);
    set_size(s, data.size() + 5000);
    write("real-xz-lc0-lp4-pb4-size-past-endmark", s);
    Bytes t = reference_encode(kernelish_data(2500, 7), 2, 2, 1, DICT_4K);
    set_size(t, 2500);
    write("real-xz-lc2-lp2-pb1", t);
  }
  // Every symbol kind, at lc + lp that common encoders refuse.
  write("real-greedy-lc5-lp3-pb1", payload(5, 3, 1, 3000, greedy_compress(kernelish_data(3000, 8), 5, 3, 1, false)));
  write("real-greedy-lc8-lp0-pb3-endmark",
        payload(8, 0, 3, 2500, greedy_compress(kernelish_data(2000, 9), 8, 0, 3, true)));

  // ---- random valid symbols (all slot ranges, all length coders, reps) -------
  for (unsigned seed = 1; seed <= 3; seed++) {
    const unsigned lc = seed == 3 ? 6 : seed, lp = seed - 1, pb = 2 + seed % 3;
    write("crafted-random-symbols-" + std::to_string(seed),
          crafted(lc, lp, pb, [&](SymbolEncoder& e) { random_symbols(e, seed, 400); }));
  }

  // ---- distances at and past the output ----------------------------------------
  const std::string ten = "0123456789";
  write("crafted-match-distance-10-after-10", crafted(1, 2, 2, [&](SymbolEncoder& e) { e.literals(ten); e.match(10, 5); }));
  write("crafted-match-distance-11-after-10", crafted(1, 2, 2, [&](SymbolEncoder& e) { e.literals(ten); e.match(11, 5); }));
  // 70,000 bytes back with a header dictionary of 4 KiB: the output is the
  // whole dictionary whatever the header says.
  write("crafted-far-match-70000-dict-4k", crafted(3, 0, 2, [&](SymbolEncoder& e) {
          e.literals(std::string("far-away bytes"));
          while (e.position() < 70000) e.match(14, 273);
          e.literals(std::string("near"));
          e.match(70000, 100);
        }, -1, DICT_4K));
  // A match far past anything written, in the highest distance slots.
  write("crafted-match-distance-2g", crafted(0, 0, 0, [&](SymbolEncoder& e) { e.literals(ten); e.match(0x80000000u, 2); }));
  // Length 273 from 3 bytes before the limit: cut to 3 bytes.
  write("crafted-long-match-at-limit", crafted(1, 2, 2, [&](SymbolEncoder& e) {
          e.literals(ten);
          e.match(4, 273);
        }, 13));
  // Matched literals after each kind of match.
  write("crafted-matched-literals", crafted(2, 1, 1, [&](SymbolEncoder& e) {
          e.literals(std::string("abcdefgh"));
          e.match(8, 4);
          e.literal('x');
          e.rep(0, 3);
          e.literal('y');
          e.short_rep();
          e.literal('z');
          e.match(5, 20);
          e.rep(1, 2);
          e.rep(2, 9);
          e.rep(3, 40);
          e.literals(std::string("tail"));
        }));

  // ---- first symbols ------------------------------------------------------------
  for (unsigned i = 0; i < 4; i++)
    write("crafted-rep" + std::to_string(i) + "-first",
          crafted(1, 2, 2, [&](SymbolEncoder& e) { e.rep(i, 2); e.literals(ten); }, 12));
  write("crafted-short-rep-first", crafted(1, 2, 2, [&](SymbolEncoder& e) { e.short_rep(); e.literals(ten); }, 11));
  write("crafted-short-rep-second", crafted(1, 2, 2, [&](SymbolEncoder& e) { e.literal('A'); e.short_rep(); e.short_rep(); }));
  write("crafted-match-first", crafted(0, 0, 0, [&](SymbolEncoder& e) { e.match(1, 2); }, 2));
  write("crafted-endmark-first", crafted(1, 2, 2, [&](SymbolEncoder& e) { e.end_marker(); }, 1000));
  write("crafted-endmark-len-273", crafted(1, 2, 2, [&](SymbolEncoder& e) { e.literals(ten); e.end_marker(273); }, 1000));
  write("crafted-endmark-size-all-ones",
        [&] {
          Bytes p = crafted(1, 2, 2, [&](SymbolEncoder& e) { e.literals(ten); e.end_marker(); });
          set_size(p, SIZE_UNKNOWN);
          return p;
        }());
  write("crafted-endmark-size-4m",
        crafted(1, 2, 2, [&](SymbolEncoder& e) { e.literals(ten); e.end_marker(); }, 4u << 20));
  // Bytes behind the end marker: the range code is then not 0.
  {
    SymbolEncoder e(0, 0, 0);
    e.literals(ten);
    e.end_marker();
    write("crafted-endmark-then-junk", payload(0, 0, 0, 100, concat(e.finish(), Bytes{0xDE, 0xAD, 0xBE, 0xEF})));
  }

  // ---- input running out ----------------------------------------------------------
  {
    const Bytes whole = lzma_alone_compress(kernelish_data(3000, 10), 1, 2, 2, DICT_8M, false);
    write("cut-real-in-middle", Bytes(whole.begin(), whole.begin() + whole.size() / 2));
    write("cut-real-last-byte", Bytes(whole.begin(), whole.end() - 1));
  }
  {
    // Ends right after the last symbol while the range is below 2^24: the
    // closing byte is missing; with one more byte of any value it decodes.
    unsigned n = 1;
    for (;; n++) {
      SymbolEncoder e(1, 2, 2);
      random_symbols(e, 100 + n, 20);
      if (!e.closing_byte_needed()) continue;
      Bytes coded = e.finish();
      coded.resize(e.bytes_needed());
      write("cut-closing-byte-present", payload(1, 2, 2, e.position(), coded));
      coded.pop_back();
      write("cut-closing-byte-missing", payload(1, 2, 2, e.position(), coded));
      break;
    }
  }
  write("cut-no-coded-bytes", payload(1, 2, 2, 16, {}));
  write("cut-four-coded-bytes", payload(1, 2, 2, 16, {0, 0x12, 0x34, 0x56}));
  write("size0-four-coded-bytes", payload(1, 2, 2, 0, {0, 0x12, 0x34, 0x56}));
  write("size0-five-coded-bytes", payload(1, 2, 2, 0, {0, 0x12, 0x34, 0x56, 0x78}));
  {
    Bytes header = lzma_alone_header(1, 2, 2, DICT_8M, 16);
    header.pop_back();
    write("header-only-12-bytes", header);
  }

  // ---- header values ----------------------------------------------------------------
  {
    Bytes s = crafted(1, 2, 2, [&](SymbolEncoder& e) { e.literals(ten); });
    s[0] = 225;
    write("props-225", s);
    s[0] = 224;
    write("props-224-lc8-lp4-pb4-other-coding", s);
    s[0] = 0xFF;
    write("props-255", s);
    Bytes f = crafted(1, 2, 2, [&](SymbolEncoder& e) { e.literals(ten); });
    f[13] = 0x5A;
    write("first-coded-byte-5a", f);
    set_size(f, 0xFFFFFFFFull);
    write("size-all-ones-low-half", f);
    set_size(f, uint64_t(KERNEL_SIZE_MAX));
    write("size-kernel-max", f);
    set_size(f, 0x10000000Aull);
    write("size-high-half-ignored", f);
  }

  printf("%d files, %zu bytes in %s\n", files, total_bytes, out_dir.c_str());
  return 0;
}
