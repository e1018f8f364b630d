// Helpers shared by the LZMA tests: a reference decoder (liblzma), memory
// with guard areas and a no-access page, and deterministic test data.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace lzma_test {

struct ReferenceResult {
  bool ok = false;             // liblzma reached the end of the stream cleanly
  int code = 0;                // lzma_ret of the last lzma_code call
  std::vector<uint8_t> output;
};

// Decodes a complete LZMA-alone stream (13-byte header included) with
// liblzma's lzma_alone_decoder. liblzma takes only lc + lp <= 4.
ReferenceResult reference_decode(const std::vector<uint8_t>& alone_stream);

// Encodes with liblzma's lzma_alone_encoder (lc + lp <= 4); the result
// carries its header, which states no size: the stream ends with the end
// marker.
std::vector<uint8_t> reference_encode(const std::vector<uint8_t>& data, unsigned lc, unsigned lp,
                                      unsigned pb, uint32_t dict_size);

// `len` bytes whose last byte is the last byte before a PROT_NONE page, so a
// read past the end faults. Contents are copied in at construction.
class FencedBytes {
 public:
  explicit FencedBytes(const std::vector<uint8_t>& contents);
  FencedBytes(size_t len, uint8_t fill);
  ~FencedBytes();
  FencedBytes(const FencedBytes&) = delete;
  FencedBytes& operator=(const FencedBytes&) = delete;

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return len_; }

 private:
  void map(size_t len);
  uint8_t* base_ = nullptr;
  size_t map_len_ = 0;
  uint8_t* data_ = nullptr;
  size_t len_ = 0;
};

// An output area of `limit` bytes followed by `guard` bytes of a pattern,
// all of it pre-filled, ending at a PROT_NONE page.
class GuardedOutput {
 public:
  static constexpr uint8_t kFill = 0xC5;   // the "earlier contents" of the area
  static constexpr uint8_t kGuard = 0x3A;  // the pattern behind it
  GuardedOutput(size_t limit, size_t guard = 4096);

  uint8_t* data() { return mem_.data(); }
  size_t limit() const { return limit_; }
  // Index of the first byte of [from, limit + guard) that no longer holds
  // its pre-filled value, or npos.
  size_t first_changed(size_t from) const;
  std::vector<uint8_t> bytes(size_t from, size_t count) const;

 private:
  size_t limit_, guard_;
  FencedBytes mem_;
};

// A workspace of exactly `cells` 32-bit cells followed by guard cells, all
// pre-filled with values other than 1024.
class GuardedWorkspace {
 public:
  static constexpr uint32_t kGuard = 0xDEADBEEFu;
  static constexpr uint32_t kGarbage = 0x5A5A0001u;
  static constexpr size_t kGuardCells = 64;
  explicit GuardedWorkspace(size_t cells);

  uint32_t* data() { return cells_.data(); }
  size_t cells() const { return count_; }
  bool guard_intact() const;
  size_t count_equal(uint32_t value) const;  // among the first `cells`
  bool all_probabilities() const;            // every cell in 1..2047

 private:
  size_t count_;
  std::vector<uint32_t> cells_;
};

// Deterministic, compressible data looking somewhat like a kernel image:
// runs of text, repeated words, little-endian tables and noise.
std::vector<uint8_t> kernelish_data(size_t len, uint32_t seed);

// A block of `block` random bytes, filler that compresses to almost
// nothing, and the same block again exactly `distance` bytes after the
// first: an encoder with a dictionary larger than `distance` codes the
// repeat as matches reaching that far back, and nothing else in the data
// refers back more than a few bytes.
std::vector<uint8_t> far_repeat_data(size_t block, size_t distance, uint32_t seed);

class SymbolEncoder;

// Appends `count` random valid symbols of every kind (literals, matches
// with distances of every slot range up to the output so far, lengths
// across all three length ranges, rep0..rep3, short reps).
void random_symbols(SymbolEncoder& enc, uint32_t seed, unsigned count);

std::string hex_dump(const std::vector<uint8_t>& bytes, size_t max = 32);

}  // namespace lzma_test
