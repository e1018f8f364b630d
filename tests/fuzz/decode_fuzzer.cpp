// libFuzzer harness for the loader's kernel decode step.
//
// An input is a whole payload as it sits behind the loader's code in a boot
// image: the 13-byte LZMA-alone header, then the range-coded data. The harness
// makes the header tests loader_run makes and then the same decode_kernel
// call, on heap buffers of exactly the size the loader gives the decoder, so
// that AddressSanitizer reports any byte read or written outside them:
//   - the coded data, copied into a buffer of exactly its length;
//   - the output ("the kernel area"), exactly kernel_size bytes;
//   - the workspace, exactly decoder_workspace_cells(lc, lp) cells.
//
// Beyond "no crash, no out-of-bounds access, no undefined behaviour, bounded
// time", it checks what the decoder promises and can be seen from outside:
//   - the input is only read;
//   - every workspace cell holds a valid 11-bit probability afterwards (a cell
//     that was never set to 1024 would still hold the garbage put there);
//   - the first coded byte has no effect, and the decoder reads back only
//     bytes it wrote in this call: a second run with that byte changed and
//     the output area pre-filled differently must give the same outcome and
//     the same bytes, and the bytes it wrote must be a prefix of the area;
//   - where liblzma can decode the stream (lc + lp <= 4), the bytes both
//     decoders produced agree, and liblzma gets at least as far as a
//     successful decode_kernel call did.
// A broken promise aborts, which libFuzzer reports as a crash.
#include <lzma.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <memory>

#include "boot/decompress.h"
#include "boot/memory_map.h"

namespace {

constexpr size_t HEADER_SIZE = 13;
constexpr unsigned PROPERTIES_LIMIT = 9 * 5 * 5;  // lc < 9, lp < 5, pb < 5

// Not a loader rule: the loader takes kernels up to KERNEL_SIZE_MAX (24 MiB).
// A header is four bytes the fuzzer flips at will, and every input allocates
// and fills the output area twice (and liblzma's dictionary once), so large
// sizes would spend the run on memset and RSS rather than on decoding paths.
// Nothing in the decoder depends on the size beyond 32-bit arithmetic, which
// the 4 MiB range already crosses in every byte of the count.
constexpr uint32_t FUZZ_OUTPUT_MAX = 4u << 20;

// lc + lp is not capped: the largest workspace (lc 8, lp 4) is 12.6 MB,
// allocated and checked once per input, which is affordable, and those are
// exactly the sizes where an indexing fault in the literal model would show.
// The loader's own RAM test depends on the board; here the board is taken
// to have room for every workspace.

constexpr uint8_t FILL_FIRST = 0x00;   // output area before the first run
constexpr uint8_t FILL_SECOND = 0xFF;  // ... and before the second
constexpr uint8_t WORKSPACE_GARBAGE = 0xA5;  // every byte: 0xA5A5A5A5 per cell

[[noreturn]] void broken(const char* what) {
  fprintf(stderr, "decode_fuzzer: %s\n", what);
  abort();
}

// The checking loops walk up to 12.6 MB per input; coverage feedback from
// them is worthless and its per-compare callbacks would cost more than the
// decoding, so they are left out of the coverage instrumentation. Their
// accesses are in bounds by construction, so ASan is left out too.
#define HARNESS_LOOP __attribute__((noinline, no_sanitize("coverage", "address")))

// A reusable heap area that hands out exactly `n` usable bytes: everything
// behind them is poisoned for AddressSanitizer, and behind the whole area is
// the allocation's own redzone, so an access one byte past `n` is reported
// just as with a fresh new[n], and so is one before the start. Fresh
// multi-megabyte allocations per input would spend most of the run in mmap,
// page faults and munmap.
class ExactArea {
 public:
  explicit ExactArea(size_t capacity) : capacity_(capacity), base_(new uint8_t[capacity]) {}
  uint8_t* take(size_t n) {
    if (n > capacity_) broken("area too small");
    ASAN_UNPOISON_MEMORY_REGION(base_.get(), n);
    ASAN_POISON_MEMORY_REGION(base_.get() + n, capacity_ - n);
    return base_.get();
  }

 private:
  size_t capacity_;
  std::unique_ptr<uint8_t[]> base_;
};

struct Areas {
  ExactArea out_first{FUZZ_OUTPUT_MAX};
  ExactArea out_second{FUZZ_OUTPUT_MAX};
  ExactArea out_reference{FUZZ_OUTPUT_MAX};
  ExactArea workspace{size_t(decoder_workspace_cells(8, 4)) * sizeof(uint32_t)};
};

Areas& areas() {
  static Areas* a = new Areas;  // lives for the whole process
  return *a;
}

struct Header {
  uint32_t lc, lp, pb;
  uint32_t kernel_size;
};

// The loader's header handling: properties byte below 225, split into
// lc/lp/pb by repeated subtraction, size from the low 32 bits of the 64-bit
// field; the dictionary size and the high half are never looked at.
bool read_header(const uint8_t* p, Header* h) {
  unsigned props = p[0];
  if (props >= PROPERTIES_LIMIT) return false;
  h->pb = 0;
  h->lp = 0;
  while (props >= 45) { props -= 45; h->pb++; }
  while (props >= 9) { props -= 9; h->lp++; }
  h->lc = props;
  h->kernel_size = uint32_t(p[5]) | uint32_t(p[6]) << 8 | uint32_t(p[7]) << 16 | uint32_t(p[8]) << 24;
  return true;
}

// The SDK keeps probabilities between 31 and 2017; 1..2047 is the scale.
HARNESS_LOOP bool all_probabilities(const uint32_t* cells, uint32_t count) {
  for (const uint32_t* p = cells; p != cells + count; p++)
    if (*p == 0 || *p >= 2048) return false;
  return true;
}

HARNESS_LOOP size_t common_prefix(const uint8_t* a, const uint8_t* b, size_t n) {
  size_t i = 0;
  while (i < n && a[i] == b[i]) i++;
  return i;
}

HARNESS_LOOP bool all_equal(const uint8_t* p, size_t n, uint8_t value) {
  for (const uint8_t* q = p; q != p + n; q++)
    if (*q != value) return false;
  return true;
}

decode_result run_decode(const Header& h, const uint8_t* coded, size_t coded_len, uint8_t* out,
                         bool flip_first_byte) {
  // An exactly-sized copy: new[] of 0 bytes gives a pointer ASan lets nobody
  // dereference, which is right for empty input.
  std::unique_ptr<uint8_t[]> in(new uint8_t[coded_len]);
  if (coded_len) memcpy(in.get(), coded, coded_len);
  if (flip_first_byte && coded_len) in[0] ^= 0x5A;

  const uint32_t cells = decoder_workspace_cells(h.lc, h.lp);
  uint32_t* workspace = reinterpret_cast<uint32_t*>(areas().workspace.take(size_t(cells) * sizeof(uint32_t)));
  memset(workspace, WORKSPACE_GARBAGE, size_t(cells) * sizeof(uint32_t));

  const decode_result result =
      decode_kernel(h.lc, h.lp, h.pb, workspace, in.get(), uint32_t(coded_len), out, h.kernel_size);
  if (result != DECODE_OK && result != DECODE_DATA_ERROR) broken("outcome is neither success nor data error");

  if (flip_first_byte && coded_len) in[0] ^= 0x5A;
  if (coded_len && memcmp(in.get(), coded, coded_len) != 0) broken("the coded input was written");
  if (!all_probabilities(workspace, cells)) broken("workspace cell is not a probability");
  return result;
}

// liblzma's raw LZMA1 decoder over the same coded data, output capped at
// kernel_size, dictionary as large as the output. Returns the number of
// bytes it produced, or -1 when it does not take these properties.
long reference_decode(const Header& h, const uint8_t* coded, size_t coded_len, uint8_t* out) {
  if (h.lc + h.lp > LZMA_LCLP_MAX) return -1;
  lzma_options_lzma opt;
  memset(&opt, 0, sizeof opt);
  opt.dict_size = std::max<uint32_t>(h.kernel_size, LZMA_DICT_SIZE_MIN);
  opt.lc = h.lc;
  opt.lp = h.lp;
  opt.pb = h.pb;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream strm = LZMA_STREAM_INIT;
  if (lzma_raw_decoder(&strm, filters) != LZMA_OK) return -1;

  // The range coder's first byte is always 0 from an encoder; decode_kernel
  // ignores it, liblzma may not, so it gets the canonical value.
  std::unique_ptr<uint8_t[]> in(new uint8_t[coded_len]);
  if (coded_len) memcpy(in.get(), coded, coded_len);
  if (coded_len) in[0] = 0;

  strm.next_in = in.get();
  strm.avail_in = coded_len;
  strm.next_out = out;
  strm.avail_out = h.kernel_size;
  lzma_ret ret = LZMA_OK;
  while (ret == LZMA_OK && strm.avail_out > 0) {
    const size_t before_in = strm.avail_in, before_out = strm.avail_out;
    ret = lzma_code(&strm, strm.avail_in ? LZMA_RUN : LZMA_FINISH);
    if (strm.avail_in == before_in && strm.avail_out == before_out && ret == LZMA_OK) break;
  }
  const long produced = long(h.kernel_size - strm.avail_out);
  lzma_end(&strm);
  return produced;
}

void check_decode(const Header& h, const uint8_t* coded, size_t coded_len) {
  uint8_t* first = areas().out_first.take(h.kernel_size);
  uint8_t* second = areas().out_second.take(h.kernel_size);
  memset(first, FILL_FIRST, h.kernel_size);
  memset(second, FILL_SECOND, h.kernel_size);
  const decode_result result = run_decode(h, coded, coded_len, first, false);
  if (run_decode(h, coded, coded_len, second, true) != result)
    broken("the first coded byte changed the outcome");

  // A byte both runs agree on was written by both (it cannot equal both
  // fills); the rest must be untouched fill, and the written bytes a prefix.
  const size_t written = common_prefix(first, second, h.kernel_size);
  const size_t rest = h.kernel_size - written;
  if (!all_equal(first + written, rest, FILL_FIRST) || !all_equal(second + written, rest, FILL_SECOND))
    broken("output differs between the runs: a byte not written in this call was read, "
           "or the first coded byte mattered, or the output has a gap");

  uint8_t* ref = areas().out_reference.take(h.kernel_size);
  const long produced = reference_decode(h, coded, coded_len, ref);
  if (produced < 0) return;
  const size_t common = std::min(written, size_t(produced));
  if (common && memcmp(ref, first, common) != 0) broken("output differs from liblzma's");
  if (result == DECODE_OK && size_t(produced) < written)
    broken("decode_kernel succeeded past the point where liblzma stopped");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The boot image always carries a whole header.
  if (size < HEADER_SIZE) return 0;
  Header h;
  if (!read_header(data, &h)) return 0;  // "Incorrect LZMA stream properties!"
  const uint8_t* coded = data + HEADER_SIZE;
  const size_t coded_len = size - HEADER_SIZE;

  if (h.kernel_size == 0) {
    // The loader refuses this size before decoding, but decode_kernel itself
    // takes a limit of 0 (five start bytes, no output): keep that covered.
    check_decode(h, coded, coded_len);
    return 0;
  }
  if (h.kernel_size > KERNEL_SIZE_MAX) return 0;  // "Incorrect kernel size %u ..."
  if (h.kernel_size > FUZZ_OUTPUT_MAX) return 0;  // memory per input, see above
  check_decode(h, coded, coded_len);
  return 0;
}
