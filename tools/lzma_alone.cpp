// LZMA-alone compression on the LZMA SDK encoder (single-threaded build).
#include "tools/lzma_alone.h"

#include <cstdlib>
#include <stdexcept>

#include <lzma/LzmaEnc.h>

namespace {

void* sdk_alloc(void*, size_t size) { return std::malloc(size); }
void sdk_free(void*, void* address) { std::free(address); }
ISzAlloc g_alloc = {sdk_alloc, sdk_free};

void put_le(std::vector<uint8_t>& out, size_t at, uint64_t value, unsigned bytes) {
  for (unsigned i = 0; i < bytes; i++) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

std::string lzma_alone_check_settings(uint64_t lc, uint64_t lp, uint64_t pb, uint64_t dict) {
  if (lc > LZMA_ALONE_LC_MAX)
    return "lc " + std::to_string(lc) + " is out of range: lc is 0 to " + std::to_string(LZMA_ALONE_LC_MAX);
  if (lp > LZMA_ALONE_LP_MAX)
    return "lp " + std::to_string(lp) + " is out of range: lp is 0 to " + std::to_string(LZMA_ALONE_LP_MAX);
  if (pb > LZMA_ALONE_PB_MAX)
    return "pb " + std::to_string(pb) + " is out of range: pb is 0 to " + std::to_string(LZMA_ALONE_PB_MAX);
  if (dict < LZMA_ALONE_DICT_MIN || dict > LZMA_ALONE_DICT_MAX)
    return "dictionary size " + std::to_string(dict) + " is out of range: " + std::to_string(LZMA_ALONE_DICT_MIN) +
           " (4 KiB) to " + std::to_string(LZMA_ALONE_DICT_MAX) + " (1 GiB) bytes";
  return {};
}

uint32_t lzma_alone_header_dict(uint32_t dict) {
  // Same rounding as the encoder's property writer.
  for (unsigned i = 11; i <= 30; i++) {
    if (dict <= (uint32_t{2} << i)) return uint32_t{2} << i;
    if (dict <= (uint32_t{3} << i)) return uint32_t{3} << i;
  }
  return dict;
}

std::vector<uint8_t> lzma_alone_compress(const std::vector<uint8_t>& in, unsigned lc, unsigned lp, unsigned pb,
                                         uint32_t dict, bool end_marker) {
  std::string bad = lzma_alone_check_settings(lc, lp, pb, dict);
  if (!bad.empty()) throw std::invalid_argument(bad);

  CLzmaEncProps props;
  LzmaEncProps_Init(&props);
  props.level = 5;
  props.dictSize = dict;
  props.lc = static_cast<int>(lc);
  props.lp = static_cast<int>(lp);
  props.pb = static_cast<int>(pb);
  props.numThreads = 1;
  props.writeEndMark = end_marker ? 1 : 0;
  // reduceSize stays "unknown": the encoder would otherwise shrink the
  // dictionary to the input size and the header would not state the
  // dictionary that was asked for.

  // Room for incompressible data: the encoder's own worst-case estimate,
  // doubled on the (unexpected) overflow.
  size_t room = in.size() + in.size() / 3 + 256;
  for (;;) {
    std::vector<uint8_t> out(LZMA_ALONE_HEADER_SIZE + room);
    SizeT coded_len = room;
    SizeT props_len = LZMA_PROPS_SIZE;
    SRes res = LzmaEncode(out.data() + LZMA_ALONE_HEADER_SIZE, &coded_len, in.data(), in.size(), &props,
                          out.data(), &props_len, end_marker ? 1 : 0, nullptr, &g_alloc, &g_alloc);
    if (res == SZ_ERROR_OUTPUT_EOF) {
      room *= 2;
      continue;
    }
    if (res != SZ_OK) throw std::runtime_error("LZMA encoder failed with SDK error " + std::to_string(res));
    if (props_len != LZMA_PROPS_SIZE) throw std::runtime_error("LZMA encoder wrote an unexpected properties block");
    // Bytes 0..4 are the properties byte and the dictionary size, as the
    // encoder wrote them; bytes 5..12 the exact uncompressed size.
    put_le(out, LZMA_PROPS_SIZE, in.size(), 8);
    out.resize(LZMA_ALONE_HEADER_SIZE + coded_len);
    return out;
  }
}
