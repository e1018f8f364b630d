// A test-only LZMA encoder that writes exactly the symbols it is told to.
//
// Real encoders only ever write streams that make sense. The loader's decode
// step also has to behave on streams that no encoder writes: a repeated match
// as the first symbol, a match reaching back before the first output byte, a
// stream that stops one byte short of its closing normalisation, and so on.
// SymbolEncoder keeps the same probability models, state machine and context
// selection as the LZMA decoder, so whatever sequence of symbols it is fed
// comes out as the range-coded bits a decoder will read back as that sequence.
// It checks nothing: invalid symbols are coded like any other.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace lzma_test {

// Properties byte of an LZMA-alone header: (pb * 5 + lp) * 9 + lc.
inline uint8_t lzma_props_byte(unsigned lc, unsigned lp, unsigned pb) {
  return static_cast<uint8_t>((pb * 5 + lp) * 9 + lc);
}

// The 13-byte LZMA-alone header: properties, dictionary size (LE32),
// uncompressed size (LE64; all-ones for "unknown, ends with the end marker").
std::vector<uint8_t> lzma_alone_header(unsigned lc, unsigned lp, unsigned pb, uint32_t dict_size,
                                       uint64_t uncompressed_size);

class SymbolEncoder {
 public:
  static constexpr uint32_t kMinMatch = 2;
  static constexpr uint32_t kMaxMatch = 273;

  SymbolEncoder(unsigned lc, unsigned lp, unsigned pb);

  // One literal byte. After any kind of match (state >= 7) it is coded as a
  // matched literal against the byte at rep0, as the format requires.
  void literal(uint8_t byte);
  void literals(const std::vector<uint8_t>& bytes);
  void literals(const std::string& text);

  // A match: `distance` counts back from the next output byte (1 = the last
  // byte written), `len` 2..273. Any distance is coded as given, also one
  // reaching before the first output byte. The end marker's coded distance
  // (all ones) is one past what fits in 32 bits here: use end_marker().
  void match(uint32_t distance, uint32_t len);

  // A repeated match with kept distance rep0..rep3 (`index` 0..3), `len` 2..273.
  void rep(unsigned index, uint32_t len);

  // The one-byte repeat of rep0 (the format's "short rep").
  void short_rep();

  // The end-of-stream marker: a match whose coded distance is all ones.
  // `len` is the length field coded with it (encoders write 2).
  void end_marker(uint32_t len = kMinMatch);

  // The stream with the standard flush (five shifts of the low register).
  // When `first_byte` is given, the first coded byte (always 0 from a range
  // encoder) is replaced with it.
  std::vector<uint8_t> finish() const;
  std::vector<uint8_t> finish(uint8_t first_byte) const;

  // What has left the range encoder so far, without any flush: the bytes
  // still held back for carry propagation are missing.
  std::vector<uint8_t> unflushed() const { return out_; }

  // Number of coded bytes a decoder reads to decode every symbol so far,
  // including the byte taken in by its normalisation after the last bit when
  // that bit left the range below 2^24. A stream cut to this length decodes
  // all symbols so far and passes the closing test.
  size_t bytes_needed() const { return 5 + normalisations_; }

  // True when the last coded bit left the range below 2^24, that is, the
  // decoder needs one more input byte (of any value) after the last symbol.
  bool closing_byte_needed() const { return last_bit_normalised_; }

  // Mirror of what a decoder writes for the symbols so far. For an invalid
  // symbol (distance before the output) the copied bytes read as 0.
  const std::vector<uint8_t>& expected() const { return expected_; }
  uint32_t position() const { return static_cast<uint32_t>(expected_.size()); }
  bool valid() const { return valid_; }
  uint32_t rep_distance(unsigned index) const { return reps_[index]; }
  unsigned state() const { return state_; }
  unsigned lc() const { return lc_; }
  unsigned lp() const { return lp_; }
  unsigned pb() const { return pb_; }

 private:
  using Prob = uint16_t;

  struct LenModel {
    Prob choice = 1024;
    Prob choice2 = 1024;
    Prob low[16][8];
    Prob mid[16][8];
    Prob high[256];
    LenModel();
  };

  // Range encoder.
  void encode_bit(Prob& p, unsigned bit);
  void encode_direct(uint32_t value, unsigned nbits);
  void shift_low();
  void normalise();

  void encode_tree(Prob* probs, unsigned nbits, uint32_t value);
  void encode_reverse_tree(Prob* probs, ptrdiff_t base, unsigned nbits, uint32_t value);
  void encode_len(LenModel& m, uint32_t len, unsigned pos_state);
  void encode_distance(uint32_t dist0, uint32_t len);

  unsigned pos_state() const { return position() & ((1u << pb_) - 1); }
  uint8_t byte_back(uint32_t distance) const;
  void copy_from(uint32_t distance, uint32_t len);

  unsigned lc_, lp_, pb_;

  // Models, sized as in the decoder.
  Prob is_match_[12][16];
  Prob is_rep_[12];
  Prob is_rep_g0_[12];
  Prob is_rep_g1_[12];
  Prob is_rep_g2_[12];
  Prob is_rep0_long_[12][16];
  Prob pos_slot_[4][64];
  Prob spec_pos_[114];
  Prob align_[16];
  LenModel len_;
  LenModel rep_len_;
  std::vector<Prob> literal_;

  unsigned state_ = 0;
  uint32_t reps_[4] = {1, 1, 1, 1};

  uint64_t low_ = 0;
  uint32_t range_ = 0xFFFFFFFFu;
  uint8_t cache_ = 0;
  uint64_t cache_size_ = 1;
  std::vector<uint8_t> out_;
  size_t normalisations_ = 0;
  bool last_bit_normalised_ = false;

  std::vector<uint8_t> expected_;
  bool valid_ = true;
};

// A simple greedy LZ compressor on top of SymbolEncoder, for any lc/lp/pb
// (lc + lp up to 12, which common encoders refuse). It uses every kind of
// symbol: literals, matches, rep0..rep3 and short reps. Returns the coded
// data without header. Its output decodes to `data`.
std::vector<uint8_t> greedy_compress(const std::vector<uint8_t>& data, unsigned lc, unsigned lp,
                                     unsigned pb, bool end_marker);

}  // namespace lzma_test
