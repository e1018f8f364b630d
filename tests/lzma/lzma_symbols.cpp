/*
 * Turns requested LZMA symbols into range-coded bytes, and drives that encoder from a hash-chain
 * match finder to compress whole buffers. A symbol method picks its probability models from state_
 * and the position in expected_, and encode_bit narrows the range and adapts the model. Settled
 * bytes then move through shift_low into out_. Each symbol also updates what the next one depends
 * on: the state, the kept distances and the mirrored output. Calls must therefore follow stream
 * order, just as a decoder would replay them.
 */
#include "lzma_symbols.h"

#include <algorithm>

namespace lzma_test {

namespace {

constexpr unsigned kNumStates = 12;
constexpr unsigned kNumBitModelTotalBits = 11;
constexpr uint32_t kBitModelTotal = 1u << kNumBitModelTotalBits;
constexpr unsigned kNumMoveBits = 5;
constexpr uint32_t kTopValue = 1u << 24;
// Slots 4 to 13 code all their footer bits through spec_pos_. From slot 14 on, the upper footer
// bits are coded directly and the lowest kNumAlignBits go through align_.
constexpr unsigned kEndPosModelIndex = 14;
constexpr unsigned kNumAlignBits = 4;

template <size_t N>
void fill_half(uint16_t (&a)[N]) {
  // 1024 is half of kBitModelTotal, so a fresh model gives 0 and 1 equal shares of the range.
  std::fill(a, a + N, uint16_t{1024});
}
template <size_t N, size_t M>
void fill_half(uint16_t (&a)[N][M]) {
  for (auto& row : a) fill_half(row);
}

// States below 7 mean the last symbol was a literal, and every result here stays below 7. After a
// match (state 7), literals step through 4, 1 and 0, so the memory of the match fades over several
// symbols.
unsigned next_after_literal(unsigned s) { return s < 4 ? 0 : (s < 10 ? s - 3 : s - 6); }
unsigned next_after_match(unsigned s) { return s < 7 ? 7 : 10; }
unsigned next_after_rep(unsigned s) { return s < 7 ? 8 : 11; }
unsigned next_after_short_rep(unsigned s) { return s < 7 ? 9 : 11; }

}  // namespace

std::vector<uint8_t> lzma_alone_header(unsigned lc, unsigned lp, unsigned pb, uint32_t dict_size,
                                       uint64_t uncompressed_size) {
  std::vector<uint8_t> h;
  h.push_back(lzma_props_byte(lc, lp, pb));
  for (int i = 0; i < 4; ++i) h.push_back(static_cast<uint8_t>(dict_size >> (8 * i)));
  for (int i = 0; i < 8; ++i) h.push_back(static_cast<uint8_t>(uncompressed_size >> (8 * i)));
  return h;
}

SymbolEncoder::LenModel::LenModel() {
  fill_half(low);
  fill_half(mid);
  fill_half(high);
}

// Each of the 2^(lc + lp) literal contexts owns 0x300 models: 0x100 for the plain tree and 0x200
// for matched literals. With lc = 3 and lp = 0 that is 8 * 768 = 6144 entries.
SymbolEncoder::SymbolEncoder(unsigned lc, unsigned lp, unsigned pb)
    : lc_(lc), lp_(lp), pb_(pb), literal_(size_t{0x300} << (lc + lp), Prob{1024}) {
  fill_half(is_match_);
  fill_half(is_rep_);
  fill_half(is_rep_g0_);
  fill_half(is_rep_g1_);
  fill_half(is_rep_g2_);
  fill_half(is_rep0_long_);
  fill_half(pos_slot_);
  fill_half(spec_pos_);
  fill_half(align_);
}

// ---- range encoder ---------------------------------------------------------

void SymbolEncoder::shift_low() {
  // The top byte of `low` can still change through a carry until a byte
  // below 0xFF follows it, so bytes are held back in cache/cache_size.
  if (static_cast<uint32_t>(low_) < 0xFF000000u || (low_ >> 32) != 0) {
    // Bit 32 of low_ is the carry. cache_size_ counts the cached byte plus the 0xFF bytes waiting
    // behind it, and a carry ripples through all of them: cache 0x12 with cache_size_ 3 comes out
    // as 13 00 00 with a carry, or 12 FF FF without.
    uint8_t carry = static_cast<uint8_t>(low_ >> 32);
    uint8_t temp = cache_;
    do {
      out_.push_back(static_cast<uint8_t>(temp + carry));
      temp = 0xFF;
    } while (--cache_size_ != 0);
    cache_ = static_cast<uint8_t>(low_ >> 24);
  }
  ++cache_size_;
  // Bits 24 to 31 are now in cache_ or counted as a pending 0xFF, and the carry has been used, so
  // both are dropped before the shift makes room for eight new bits.
  low_ = (low_ & 0x00FFFFFFu) << 8;
}

void SymbolEncoder::normalise() {
  // One bit never shrinks the range by more than a byte's worth, so one
  // shift at most; the decoder mirrors this with one byte read before its
  // next bit (or at its closing normalisation).
  last_bit_normalised_ = false;
  // A single shift is enough because adaptation keeps p between 31 and 2017. From a range of at
  // least 2^24, either outcome leaves at least 8192 * 31, which is above 2^16, so shifting by 8
  // restores 2^24.
  if (range_ < kTopValue) {
    range_ <<= 8;
    shift_low();
    ++normalisations_;
    last_bit_normalised_ = true;
  }
}

void SymbolEncoder::encode_bit(Prob& p, unsigned bit) {
  // The lower part of the range, in proportion to p, stands for 0 and the rest for 1. With range
  // 0xFFFFFFFF and p = 1024, bound is 0x7FFFFC00; p then moves to 1056 after a 0 or 992 after a 1.
  uint32_t bound = (range_ >> kNumBitModelTotalBits) * p;
  if (bit == 0) {
    range_ = bound;
    p = static_cast<Prob>(p + ((kBitModelTotal - p) >> kNumMoveBits));
  } else {
    low_ += bound;
    range_ -= bound;
    p = static_cast<Prob>(p - (p >> kNumMoveBits));
  }
  normalise();
}

// Codes the low nbits of value, highest first, without a model: each bit halves the range, and a 1
// selects the upper half.
void SymbolEncoder::encode_direct(uint32_t value, unsigned nbits) {
  while (nbits-- != 0) {
    range_ >>= 1;
    if ((value >> nbits) & 1) low_ += range_;
    normalise();
  }
}

std::vector<uint8_t> SymbolEncoder::finish() const {
  // Flushing a copy leaves this encoder able to take more symbols. Four shifts empty the 32 bits
  // of low_, and the fifth pushes out what is still held back, so the result has exactly 5 +
  // normalisations_ bytes.
  SymbolEncoder copy = *this;
  for (int i = 0; i < 5; ++i) copy.shift_low();
  return copy.out_;
}

std::vector<uint8_t> SymbolEncoder::finish(uint8_t first_byte) const {
  std::vector<uint8_t> s = finish();
  s[0] = first_byte;
  return s;
}

// ---- bit trees -------------------------------------------------------------

void SymbolEncoder::encode_tree(Prob* probs, unsigned nbits, uint32_t value) {
  // The leading 1 in m keeps prefixes of different lengths apart, so probs[0] is never used. Value
  // 5 in 3 bits codes 1, 0, 1 with probs[1], probs[3] and probs[6].
  uint32_t m = 1;
  while (nbits-- != 0) {
    unsigned bit = (value >> nbits) & 1;
    encode_bit(probs[m], bit);
    m = (m << 1) | bit;
  }
}

// Same walk as encode_tree but lowest bit first. base may be -1, which is why it is signed; since
// m starts at 1, the index still begins at 0.
void SymbolEncoder::encode_reverse_tree(Prob* probs, ptrdiff_t base, unsigned nbits,
                                        uint32_t value) {
  uint32_t m = 1;
  while (nbits-- != 0) {
    unsigned bit = value & 1;
    value >>= 1;
    encode_bit(probs[base + m], bit);
    m = (m << 1) | bit;
  }
}

void SymbolEncoder::encode_len(LenModel& m, uint32_t len, unsigned ps) {
  // Lengths 2 to 9 use low, 10 to 17 mid and 18 to 273 high. Only low and mid are split by
  // position state.
  len -= kMinMatch;
  if (len < 8) {
    encode_bit(m.choice, 0);
    encode_tree(m.low[ps], 3, len);
  } else if (len < 16) {
    encode_bit(m.choice, 1);
    encode_bit(m.choice2, 0);
    encode_tree(m.mid[ps], 3, len - 8);
  } else {
    encode_bit(m.choice, 1);
    encode_bit(m.choice2, 1);
    encode_tree(m.high, 8, len - 16);
  }
}

void SymbolEncoder::encode_distance(uint32_t dist0, uint32_t len) {
  // Lengths 2, 3 and 4 each have their own slot tree; 5 and above share the last.
  unsigned len_state = std::min<uint32_t>(len - kMinMatch, 3);
  unsigned slot;
  if (dist0 < 4) {
    slot = dist0;
  } else {
    unsigned top = 31 - static_cast<unsigned>(__builtin_clz(dist0));
    // The slot holds the top bit's position and the bit below it. For dist0 = 10, top is 3 and the
    // slot 6; below, footer_bits is 2, base 8 and reduced 2.
    slot = 2 * top + ((dist0 >> (top - 1)) & 1);
  }
  encode_tree(pos_slot_[len_state], 6, slot);
  if (slot < 4) return;
  unsigned footer_bits = (slot >> 1) - 1;
  uint32_t base = (2u | (slot & 1)) << footer_bits;
  uint32_t reduced = dist0 - base;
  if (slot < kEndPosModelIndex) {
    // The decoder's tree for this slot starts at SpecPos + base - slot - 1
    // and is walked from index 1.
    encode_reverse_tree(spec_pos_, ptrdiff_t(base) - slot - 1, footer_bits, reduced);
  } else {
    // For dist0 = 1000 the slot is 19, base 768 and reduced 232: 14 goes out in 4 direct bits,
    // then 8 through the align tree.
    encode_direct(reduced >> kNumAlignBits, footer_bits - kNumAlignBits);
    encode_reverse_tree(align_, 0, kNumAlignBits, reduced & 0xF);
  }
}

// ---- output mirror ---------------------------------------------------------

uint8_t SymbolEncoder::byte_back(uint32_t distance) const {
  if (distance == 0 || distance > expected_.size()) return 0;
  return expected_[expected_.size() - distance];
}

void SymbolEncoder::copy_from(uint32_t distance, uint32_t len) {
  // Tested before the loop because each push makes expected_ longer. That growth also lets a copy
  // overlap itself: distance 1 repeats the last byte len times.
  if (distance == 0 || distance > expected_.size()) valid_ = false;
  for (uint32_t i = 0; i < len; ++i) expected_.push_back(byte_back(distance));
}

// ---- symbols ---------------------------------------------------------------

void SymbolEncoder::literal(uint8_t byte) {
  unsigned ps = pos_state();
  encode_bit(is_match_[state_][ps], 0);

  uint32_t pos = position();
  uint32_t prev = expected_.empty() ? 0 : expected_.back();
  // Joins the low lp bits of the position with the top lc bits of the previous byte. With lc = 1,
  // lp = 2, position 5 and previous byte 0x80, ctx is (1 << 1) + 1 = 3.
  uint32_t ctx = ((pos & ((1u << lp_) - 1)) << lc_) + (prev >> (8 - lc_));
  Prob* probs = literal_.data() + size_t{0x300} * ctx;

  uint32_t symbol = 1;
  if (state_ < 7) {
    for (int i = 7; i >= 0; --i) {
      unsigned bit = (byte >> i) & 1;
      encode_bit(probs[symbol], bit);
      symbol = (symbol << 1) | bit;
    }
  } else {
    // Matched literal: while the coded bits agree with the byte at rep0,
    // each bit has its own model selected by the match byte's bit; after the
    // first disagreement the plain tree takes over (offs drops to 0).
    uint32_t match_byte = byte_back(reps_[0]);
    uint32_t offs = 0x100;
    for (int i = 7; i >= 0; --i) {
      // Brings the match byte's next bit up to 0x100, where offs can mask it. The model index then
      // falls in 0x100 to 0x1FF for a match bit of 0, 0x200 to 0x2FF for 1, and below 0x100 once
      // offs is 0.
      match_byte <<= 1;
      uint32_t mbit = match_byte & offs;
      unsigned bit = (byte >> i) & 1;
      encode_bit(probs[offs + mbit + symbol], bit);
      symbol = (symbol << 1) | bit;
      if (bit)
        offs &= mbit;
      else
        offs &= ~mbit;
    }
  }
  state_ = next_after_literal(state_);
  expected_.push_back(byte);
}

void SymbolEncoder::literals(const std::vector<uint8_t>& bytes) {
  for (uint8_t b : bytes) literal(b);
}

void SymbolEncoder::literals(const std::string& text) {
  for (char c : text) literal(static_cast<uint8_t>(c));
}

void SymbolEncoder::match(uint32_t distance, uint32_t len) {
  unsigned ps = pos_state();
  encode_bit(is_match_[state_][ps], 1);
  encode_bit(is_rep_[state_], 0);
  encode_len(len_, len, ps);
  state_ = next_after_match(state_);
  encode_distance(distance - 1, len);
  reps_[3] = reps_[2];
  reps_[2] = reps_[1];
  reps_[1] = reps_[0];
  reps_[0] = distance;
  copy_from(distance, len);
}

// Leaves reps_ and expected_ alone, since the marker produces no output; only the models, the
// coder and the state move on.
void SymbolEncoder::end_marker(uint32_t len) {
  unsigned ps = pos_state();
  encode_bit(is_match_[state_][ps], 1);
  encode_bit(is_rep_[state_], 0);
  encode_len(len_, len, ps);
  state_ = next_after_match(state_);
  encode_distance(0xFFFFFFFFu, len);
}

void SymbolEncoder::rep(unsigned index, uint32_t len) {
  unsigned ps = pos_state();
  encode_bit(is_match_[state_][ps], 1);
  encode_bit(is_rep_[state_], 1);
  if (index == 0) {
    encode_bit(is_rep_g0_[state_], 0);
    encode_bit(is_rep0_long_[state_][ps], 1);
  } else {
    encode_bit(is_rep_g0_[state_], 1);
    if (index == 1) {
      encode_bit(is_rep_g1_[state_], 0);
    } else {
      encode_bit(is_rep_g1_[state_], 1);
      encode_bit(is_rep_g2_[state_], index == 2 ? 0 : 1);
    }
    // Moves the chosen distance to the front and keeps the order of the others: index 2 turns {a,
    // b, c, d} into {c, a, b, d}. It is saved first because the loop overwrites its slot.
    uint32_t d = reps_[index];
    for (unsigned i = index; i > 0; --i) reps_[i] = reps_[i - 1];
    reps_[0] = d;
  }
  encode_len(rep_len_, len, ps);
  state_ = next_after_rep(state_);
  if (expected_.empty()) valid_ = false;
  copy_from(reps_[0], len);
}

void SymbolEncoder::short_rep() {
  unsigned ps = pos_state();
  encode_bit(is_match_[state_][ps], 1);
  encode_bit(is_rep_[state_], 1);
  encode_bit(is_rep_g0_[state_], 0);
  encode_bit(is_rep0_long_[state_][ps], 0);
  state_ = next_after_short_rep(state_);
  if (expected_.empty()) valid_ = false;
  copy_from(reps_[0], 1);
}

// ---- greedy compressor -----------------------------------------------------

std::vector<uint8_t> greedy_compress(const std::vector<uint8_t>& data, unsigned lc, unsigned lp,
                                     unsigned pb, bool end_marker) {
  SymbolEncoder enc(lc, lp, pb);
  const size_t n = data.size();
  constexpr unsigned kHashBits = 16;
  constexpr int kChain = 24;
  // head holds the latest position for each hash and prev links each position to the one before it
  // with the same hash; -1 ends a chain.
  std::vector<int64_t> head(size_t{1} << kHashBits, -1);
  std::vector<int64_t> prev(n, -1);
  auto hash3 = [&](size_t i) {
    uint32_t v = data[i] | (data[i + 1] << 8) | (data[i + 2] << 16);
    return (v * 2654435761u) >> (32 - kHashBits);
  };
  auto insert = [&](size_t i) {
    if (i + 3 > n) return;
    uint32_t h = hash3(i);
    prev[i] = head[h];
    head[h] = static_cast<int64_t>(i);
  };
  auto match_len = [&](size_t pos, size_t from) {
    size_t max = std::min<size_t>(SymbolEncoder::kMaxMatch, n - pos);
    size_t l = 0;
    while (l < max && data[from + l] == data[pos + l]) ++l;
    return static_cast<uint32_t>(l);
  };

  size_t pos = 0;
  while (pos < n) {
    uint32_t best_rep_len = 0;
    unsigned best_rep = 0;
    for (unsigned r = 0; r < 4 && pos > 0; ++r) {
      uint32_t d = enc.rep_distance(r);
      if (d > pos) continue;
      uint32_t l = match_len(pos, pos - d);
      // The strict comparison keeps the lowest index when lengths tie.
      if (l > best_rep_len) {
        best_rep_len = l;
        best_rep = r;
      }
    }
    uint32_t best_len = 0, best_dist = 0;
    if (pos + 3 <= n) {
      int64_t cand = head[hash3(pos)];
      // Tries at most kChain candidates, newest first, so equal lengths keep the shortest
      // distance. Hash collisions do no harm, as match_len compares the actual bytes.
      for (int k = 0; k < kChain && cand >= 0; ++k, cand = prev[cand]) {
        uint32_t l = match_len(pos, static_cast<size_t>(cand));
        if (l > best_len) {
          best_len = l;
          best_dist = static_cast<uint32_t>(pos - cand);
        }
      }
    }
    uint32_t step;
    // A rep codes no distance, so it wins even when one byte shorter: a rep of 5 beats a match of
    // 6 but not one of 7.
    if (best_rep_len >= 2 && best_rep_len + 1 >= best_len) {
      enc.rep(best_rep, best_rep_len);
      step = best_rep_len;
    } else if (best_len >= 3) {
      enc.match(best_dist, best_len);
      step = best_len;
    } else if (pos > 0 && enc.rep_distance(0) <= pos && data[pos - enc.rep_distance(0)] == data[pos]) {
      enc.short_rep();
      step = 1;
    } else {
      enc.literal(data[pos]);
      step = 1;
    }
    // Runs after the search so that a position never finds itself, and covers every byte of the
    // step so later matches can start inside it.
    for (uint32_t i = 0; i < step; ++i) insert(pos + i);
    pos += step;
  }
  if (end_marker) enc.end_marker();
  return enc.finish();
}

}  // namespace lzma_test
