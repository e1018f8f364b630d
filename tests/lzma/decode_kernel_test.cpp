// Outcomes of the kernel decode step on the host: crafted streams from the
// symbol encoder, and real streams checked against liblzma and the input.
//
// Every call runs on exactly-sized memory: the coded input ends right at a
// no-access page (a read past it faults), the output area is followed by a
// guard pattern and a no-access page, and the workspace by guard cells.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "boot/decompress.h"
#include "lzma_symbols.h"
#include "lzma_test_support.h"

#if LZMATEST_HAVE_LZMA_PACK
#include "tools/lzma_alone.h"
#endif

using namespace lzma_test;

namespace {

constexpr size_t npos = static_cast<size_t>(-1);

struct Props {
  unsigned lc, lp, pb;
};

std::string props_name(const Props& p) {
  return "lc" + std::to_string(p.lc) + "lp" + std::to_string(p.lp) + "pb" + std::to_string(p.pb);
}
void PrintTo(const Props& p, std::ostream* os) { *os << props_name(p); }

std::vector<uint8_t> bytes_of(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// What one decode_kernel call did.
struct DecodeRun {
  decode_result result;
  std::vector<uint8_t> area;  // the output area, [0, capacity)
  size_t first_changed_beyond;  // first changed byte at or after `beyond`, npos if none
  size_t last_changed;          // last byte of the area that changed, npos if none
  bool workspace_guard_intact;
  size_t workspace_cells_1024;
  bool workspace_all_probabilities;
};

DecodeRun run_decode(const Props& p, const std::vector<uint8_t>& coded, uint32_t limit, size_t capacity,
               size_t beyond) {
  FencedBytes in(coded);
  GuardedOutput out(capacity);
  GuardedWorkspace ws(decoder_workspace_cells(p.lc, p.lp));
  DecodeRun r;
  r.result = decode_kernel(p.lc, p.lp, p.pb, ws.data(), in.data(), static_cast<uint32_t>(in.size()),
                           out.data(), limit);
  r.area = out.bytes(0, capacity);
  r.first_changed_beyond = out.first_changed(beyond);
  r.last_changed = npos;
  for (size_t i = capacity; i-- > 0;)
    if (r.area[i] != GuardedOutput::kFill) {
      r.last_changed = i;
      break;
    }
  r.workspace_guard_intact = ws.guard_intact();
  r.workspace_cells_1024 = ws.count_equal(1024);
  r.workspace_all_probabilities = ws.all_probabilities();
  // The input is read in place and never written.
  EXPECT_TRUE(std::equal(coded.begin(), coded.end(), in.data())) << "input was modified";
  return r;
}

// ---- crafted streams ---------------------------------------------------------

enum class Written {
  kExactly,  // the output area holds exactly `want`, and nothing behind it changed
  kPrefix,   // it holds some prefix of `want` (how far a failing decoder got is
             // not fixed), nothing behind that prefix changed
};

struct Crafted {
  std::vector<uint8_t> coded;
  uint32_t limit;
  size_t capacity;  // bytes of output area before the guard
  decode_result want;
  std::vector<uint8_t> want_out;
  Written written;
};

Crafted expect(std::vector<uint8_t> coded, uint32_t limit, decode_result want, std::vector<uint8_t> out,
               Written w = Written::kExactly) {
  return Crafted{std::move(coded), limit, limit, want, std::move(out), w};
}

std::vector<uint8_t> cut(std::vector<uint8_t> s, size_t n) {
  s.resize(n);
  return s;
}

std::vector<uint8_t> prefix(const std::vector<uint8_t>& s, size_t n) {
  return std::vector<uint8_t>(s.begin(), s.begin() + n);
}

// A few kilobytes of valid mixed symbols.
SymbolEncoder content(const Props& p, uint32_t seed = 11) {
  SymbolEncoder e(p.lc, p.lp, p.pb);
  random_symbols(e, seed, 600);
  return e;
}

// Grows a stream one random symbol at a time until the last coded bit has
// (or has not) left the range below 2^24: the two sides of the closing test.
SymbolEncoder ending_with_closing(const Props& p, bool closing_needed, bool with_end_marker) {
  for (uint32_t seed = 1; seed < 100000; ++seed) {
    SymbolEncoder e(p.lc, p.lp, p.pb);
    random_symbols(e, 5, 40);
    random_symbols(e, seed, 1);
    if (with_end_marker) e.end_marker();
    if (e.closing_byte_needed() == closing_needed) return e;
  }
  throw std::runtime_error("no stream with the wanted closing found");
}

// Stops at the first symbol boundary (after some content) whose last bit
// matches `closing_needed`; records the boundary and goes on with more
// symbols, so the stream continues behind the limit.
struct Boundary {
  std::vector<uint8_t> coded;  // the whole stream
  size_t needed;               // coded bytes needed up to the boundary
  std::vector<uint8_t> out;    // content up to the boundary
};
Boundary boundary_with_closing(const Props& p, bool closing_needed) {
  SymbolEncoder e(p.lc, p.lp, p.pb);
  random_symbols(e, 21, 50);
  for (uint32_t seed = 100; e.closing_byte_needed() != closing_needed; ++seed) {
    if (seed > 100000) throw std::runtime_error("no boundary with the wanted closing found");
    random_symbols(e, seed, 1);
  }
  Boundary b{{}, e.bytes_needed(), e.expected()};
  random_symbols(e, 77, 100);
  b.coded = e.finish();
  return b;
}

struct CraftedCase {
  const char* name;
  std::function<Crafted(const Props&)> build;
};
void PrintTo(const CraftedCase& c, std::ostream* os) { *os << c.name; }

const std::vector<uint8_t> kDigits = bytes_of("0123456789");

const CraftedCase kCrafted[] = {
    // Distances against the bytes produced so far.
    {"match_distance_10_after_ten_literals",
     [](const Props& p) {
       SymbolEncoder e(p.lc, p.lp, p.pb);
       e.literals(kDigits);
       e.match(10, 6);
       e.literals(std::string("ab"));
       return expect(e.finish(), 18, DECODE_OK, bytes_of("0123456789012345ab"));
     }},
    {"match_distance_11_after_ten_literals",
     [](const Props& p) {
       SymbolEncoder e(p.lc, p.lp, p.pb);
       e.literals(kDigits);
       e.match(11, 6);
       e.literals(std::string("ab"));
       return expect(e.finish(), 18, DECODE_DATA_ERROR, kDigits);
     }},
    {"far_match_70000_back",
     [](const Props& p) {
       // Whatever dictionary size a header would name (4 KiB, say), the whole
       // output is the dictionary.
       SymbolEncoder e(p.lc, p.lp, p.pb);
       e.literals(kernelish_data(70100, 3));
       e.match(70000, 273);
       e.rep(0, 100);
       e.match(70373, 50);
       e.literals(std::string("end"));
       e.match(e.position(), 20);  // back to the very first byte
       return expect(e.finish(), e.position(), DECODE_OK, e.expected());
     }},
    {"far_match_one_beyond_the_output",
     [](const Props& p) {
       SymbolEncoder e(p.lc, p.lp, p.pb);
       e.literals(kernelish_data(70100, 3));
       e.match(70101, 10);
       return expect(e.finish(), 70110, DECODE_DATA_ERROR, prefix(e.expected(), 70100));
     }},

    // Matches of any kind as the first symbol.
    {"short_rep_first",
     [](const Props& p) {
       SymbolEncoder e(p.lc, p.lp, p.pb);
       e.short_rep();
       e.literals(std::string("abc"));
       return expect(e.finish(), 4, DECODE_DATA_ERROR, {});
     }},
    {"short_rep_second_repeats_the_first_byte",
     [](const Props& p) {
       SymbolEncoder e(p.lc, p.lp, p.pb);
       e.literal('Q');
       e.short_rep();
       e.literal('z');
       return expect(e.finish(), 3, DECODE_OK, bytes_of("QQz"));
     }},
    {"rep0_first",
     [](const Props& p) {
       SymbolEncoder e(p.lc, p.lp, p.pb);
       e.rep(0, 4);
       e.literals(std::string("abc"));
       return expect(e.finish(), 7, DECODE_DATA_ERROR, {});
     }},
    {"rep1_first",
     [](const Props& p) {
       SymbolEncoder e(p.lc, p.lp, p.pb);
       e.rep(1, 2);
       e.literals(std::string("abc"));
       return expect(e.finish(), 5, DECODE_DATA_ERROR, {});
     }},
    {"rep2_first",
     [](const Props& p) {
       SymbolEncoder e(p.lc, p.lp, p.pb);
       e.rep(2, 20);
       return expect(e.finish(), 20, DECODE_DATA_ERROR, {});
     }},
    {"rep3_first",
     [](const Props& p) {
       SymbolEncoder e(p.lc, p.lp, p.pb);
       e.rep(3, 273);
       return expect(e.finish(), 300, DECODE_DATA_ERROR, {});
     }},
    {"match_first",
     [](const Props& p) {
       SymbolEncoder e(p.lc, p.lp, p.pb);
       e.match(1, 5);
       return expect(e.finish(), 5, DECODE_DATA_ERROR, {});
     }},
    {"end_marker_first",
     [](const Props& p) {
       SymbolEncoder e(p.lc, p.lp, p.pb);
       e.end_marker();
       return expect(e.finish(), 64, DECODE_OK, {});
     }},
    {"end_marker_first_limit_all_ones",
     [](const Props& p) {
       SymbolEncoder e(p.lc, p.lp, p.pb);
       e.end_marker();
       Crafted c = expect(e.finish(), 0xFFFFFFFFu, DECODE_OK, {});
       c.capacity = 0;
       return c;
     }},

    // The first coded byte is not looked at.
    {"first_coded_byte_0x5A",
     [](const Props& p) {
       SymbolEncoder e = content(p);
       return expect(e.finish(0x5A), e.position(), DECODE_OK, e.expected());
     }},
    {"first_coded_byte_0xFF_with_end_marker",
     [](const Props& p) {
       SymbolEncoder e = content(p);
       e.end_marker();
       return expect(e.finish(0xFF), e.position() + 50, DECODE_OK, e.expected());
     }},

    // The output limit against the content and the end marker.
    {"limit_equals_content_end_marker_follows",
     [](const Props& p) {
       SymbolEncoder e = content(p);
       e.end_marker();
       return expect(e.finish(), e.position(), DECODE_OK, e.expected());
     }},
    {"limit_equals_content_end_marker_cut_off",
     [](const Props& p) {
       // The stream stops where the content's symbols stop: decoding the end
       // marker would run out of input, so success shows it is not decoded.
       SymbolEncoder e = content(p);
       size_t needed = e.bytes_needed();
       e.end_marker();
       return expect(cut(e.finish(), needed), e.position(), DECODE_OK, e.expected());
     }},
    {"limit_100_below_content",
     [](const Props& p) {
       SymbolEncoder e = content(p);
       uint32_t limit = e.position() - 100;
       return expect(e.finish(), limit, DECODE_OK, prefix(e.expected(), limit));
     }},
    {"limit_100_below_content_with_end_marker",
     [](const Props& p) {
       SymbolEncoder e = content(p);
       e.end_marker();
       uint32_t limit = e.position() - 100;
       return expect(e.finish(), limit, DECODE_OK, prefix(e.expected(), limit));
     }},
    {"limit_above_content_end_marker",
     [](const Props& p) {
       SymbolEncoder e = content(p);
       e.end_marker();
       return expect(e.finish(), e.position() + 777, DECODE_OK, e.expected());
     }},
    {"limit_all_ones_end_marker",
     [](const Props& p) {
       // The area is only as large as the content: a decoder that writes on
       // towards its 4 GiB limit hits the guard and then the no-access page.
       SymbolEncoder e = content(p);
       e.end_marker();
       Crafted c = expect(e.finish(), 0xFFFFFFFFu, DECODE_OK, e.expected());
       c.capacity = e.position();
       return c;
     }},
    {"match_273_starting_3_before_limit",
     [](const Props& p) {
       SymbolEncoder e(p.lc, p.lp, p.pb);
       e.literals(kDigits);
       e.match(7, 273);
       e.literals(std::string("tail"));
       return expect(e.finish(), 13, DECODE_OK, bytes_of("0123456789345"));
     }},
    {"rep_273_starting_1_before_limit",
     [](const Props& p) {
       SymbolEncoder e(p.lc, p.lp, p.pb);
       e.literals(kDigits);
       e.match(4, 2);
       e.literal('x');
       e.rep(0, 273);
       return expect(e.finish(), 14, DECODE_OK, bytes_of("012345678967x9"));
     }},
    {"end_marker_then_more_coded_bytes",
     [](const Props& p) {
       SymbolEncoder e = content(p);
       e.end_marker();
       std::vector<uint8_t> s = e.finish();
       std::vector<uint8_t> more = content(p, 99).finish();
       s.insert(s.end(), more.begin(), more.end());
       s.insert(s.end(), 64, 0xA5);
       return expect(s, e.position() + 5000, DECODE_OK, e.expected());
     }},

    // Too little input.
    {"no_input",
     [](const Props&) { return expect({}, 100, DECODE_DATA_ERROR, {}); }},
    {"four_coded_bytes",
     [](const Props&) { return expect({0, 0, 0, 0}, 100, DECODE_DATA_ERROR, {}); }},
    {"limit_0_four_coded_bytes",
     [](const Props&) { return expect({0, 0, 0, 0}, 0, DECODE_DATA_ERROR, {}); }},
    {"limit_0_five_coded_bytes",
     [](const Props& p) {
       SymbolEncoder e(p.lc, p.lp, p.pb);  // the stream of no symbol: five start bytes
       return expect(e.finish(), 0, DECODE_OK, {});
     }},
    {"limit_0_whole_stream",
     [](const Props& p) { return expect(content(p).finish(), 0, DECODE_OK, {}); }},
    {"stream_cut_in_the_middle",
     [](const Props& p) {
       SymbolEncoder e = content(p);
       std::vector<uint8_t> s = e.finish();
       return expect(cut(s, s.size() / 2), e.position(), DECODE_DATA_ERROR, e.expected(), Written::kPrefix);
     }},
    {"stream_without_flush",
     [](const Props& p) {
       SymbolEncoder e = content(p);
       return expect(e.unflushed(), e.position(), DECODE_DATA_ERROR, e.expected(), Written::kPrefix);
     }},
    {"stream_one_byte_short",
     [](const Props& p) {
       SymbolEncoder e = content(p);
       std::vector<uint8_t> s = e.finish();
       return expect(cut(s, s.size() - 1), e.position(), DECODE_DATA_ERROR, e.expected(), Written::kPrefix);
     }},

    // The closing test: after the last symbol, a range below 2^24 needs one
    // more byte, of any value; a range at or above it needs none.
    {"closing_byte_missing_after_end_marker",
     [](const Props& p) {
       SymbolEncoder e = ending_with_closing(p, true, true);
       return expect(cut(e.finish(), e.bytes_needed() - 1), e.position() + 10, DECODE_DATA_ERROR,
                     e.expected(), Written::kPrefix);
     }},
    {"closing_byte_0x00_after_end_marker",
     [](const Props& p) {
       SymbolEncoder e = ending_with_closing(p, true, true);
       std::vector<uint8_t> s = e.finish();
       s.back() = 0x00;
       return expect(s, e.position() + 10, DECODE_OK, e.expected());
     }},
    {"closing_byte_0xFF_after_end_marker",
     [](const Props& p) {
       SymbolEncoder e = ending_with_closing(p, true, true);
       std::vector<uint8_t> s = e.finish();
       s.back() = 0xFF;
       return expect(s, e.position() + 10, DECODE_OK, e.expected());
     }},
    {"no_closing_byte_needed_after_end_marker",
     [](const Props& p) {
       SymbolEncoder e = ending_with_closing(p, false, true);
       return expect(e.finish(), e.position() + 10, DECODE_OK, e.expected());
     }},
    {"closing_byte_missing_at_limit",
     [](const Props& p) {
       SymbolEncoder e = ending_with_closing(p, true, false);
       return expect(cut(e.finish(), e.bytes_needed() - 1), e.position(), DECODE_DATA_ERROR,
                     e.expected(), Written::kPrefix);
     }},
    {"closing_byte_0x5A_at_limit",
     [](const Props& p) {
       SymbolEncoder e = ending_with_closing(p, true, false);
       std::vector<uint8_t> s = e.finish();
       s.back() = 0x5A;
       return expect(s, e.position(), DECODE_OK, e.expected());
     }},
    {"no_closing_byte_needed_at_limit",
     [](const Props& p) {
       SymbolEncoder e = ending_with_closing(p, false, false);
       return expect(e.finish(), e.position(), DECODE_OK, e.expected());
     }},
    {"closing_byte_missing_mid_stream_limit",
     [](const Props& p) {
       // The limit falls on a symbol boundary inside a longer stream, which is
       // cut just before the byte the closing normalisation takes in.
       Boundary b = boundary_with_closing(p, true);
       return expect(cut(b.coded, b.needed - 1), static_cast<uint32_t>(b.out.size()), DECODE_DATA_ERROR,
                     b.out, Written::kPrefix);
     }},
    {"closing_byte_0xC3_mid_stream_limit",
     [](const Props& p) {
       Boundary b = boundary_with_closing(p, true);
       std::vector<uint8_t> s = cut(b.coded, b.needed);
       s.back() ^= 0xC3;
       return expect(s, static_cast<uint32_t>(b.out.size()), DECODE_OK, b.out);
     }},
    {"no_closing_byte_needed_mid_stream_limit",
     [](const Props& p) {
       Boundary b = boundary_with_closing(p, false);
       return expect(cut(b.coded, b.needed), static_cast<uint32_t>(b.out.size()), DECODE_OK, b.out);
     }},

    // Valid symbols of every kind: the encoder and the decode step agree.
    {"random_valid_symbols",
     [](const Props& p) {
       SymbolEncoder e(p.lc, p.lp, p.pb);
       random_symbols(e, 4242, 5000);
       return expect(e.finish(), e.position(), DECODE_OK, e.expected());
     }},
};

const Props kCraftedProps[] = {{0, 0, 0}, {1, 2, 2}, {3, 0, 2}, {0, 4, 4}, {4, 4, 1}, {8, 0, 3}, {8, 4, 4}};

class CraftedStream : public ::testing::TestWithParam<std::tuple<CraftedCase, Props>> {};

TEST_P(CraftedStream, Outcome) {
  const auto& [cc, p] = GetParam();
  Crafted c = cc.build(p);
  ASSERT_LE(c.want_out.size(), c.capacity);
  DecodeRun r = run_decode(p, c.coded, c.limit, c.capacity, c.want_out.size());
  EXPECT_EQ(r.result, c.want) << "coded " << c.coded.size() << " bytes: " << hex_dump(c.coded)
                              << " limit " << c.limit;
  EXPECT_TRUE(r.workspace_guard_intact) << "a cell past the workspace was written";
  EXPECT_TRUE(r.workspace_all_probabilities);
  if (c.written == Written::kExactly) {
    EXPECT_TRUE(std::equal(c.want_out.begin(), c.want_out.end(), r.area.begin()))
        << "want " << hex_dump(c.want_out) << "\n got " << hex_dump(prefix(r.area, c.want_out.size()));
    EXPECT_EQ(r.first_changed_beyond, npos) << "written beyond the " << c.want_out.size() << " bytes expected";
  } else {
    // Some prefix of the content, then the area's earlier bytes.
    EXPECT_EQ(r.first_changed_beyond, npos);
    size_t n = r.last_changed == npos ? 0 : r.last_changed + 1;
    ASSERT_LE(n, c.want_out.size());
    EXPECT_TRUE(std::equal(r.area.begin(), r.area.begin() + n, c.want_out.begin()));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CraftedStream,
                         ::testing::Combine(::testing::ValuesIn(kCrafted), ::testing::ValuesIn(kCraftedProps)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  props_name(std::get<1>(info.param));
                         });

// ---- workspace -------------------------------------------------------------

TEST(DecoderWorkspace, CellCountsForEveryLcPlusLp) {
  // 1846 cells of fixed models + 768 per literal context.
  const struct {
    uint32_t lc, lp, cells;
  } rows[] = {{0, 0, 2614}, {1, 2, 7990}, {4, 0, 14134}, {4, 4, 198454},
              {8, 2, 788278}, {7, 4, 1574710}, {8, 4, 3147574}};
  for (const auto& row : rows) EXPECT_EQ(decoder_workspace_cells(row.lc, row.lp), row.cells) << row.lc << "+" << row.lp;
}

// Every cell is set to 1024 before any input is read, so even when the input
// is too short to start the range decoder; the cell after the last is left.
TEST(DecoderWorkspace, FilledBeforeTheInputIsLookedAt) {
  const Props props[] = {{0, 0, 0}, {1, 2, 2}, {8, 4, 4}};
  const std::vector<uint8_t> inputs[] = {{}, {0, 0, 0, 0}};
  for (const Props& p : props) {
    for (const auto& in : inputs) {
      for (uint32_t limit : {0u, 1000u}) {
        SCOPED_TRACE(props_name(p) + " input " + std::to_string(in.size()) + " limit " + std::to_string(limit));
        DecodeRun r = run_decode(p, in, limit, limit, 0);
        EXPECT_EQ(r.result, DECODE_DATA_ERROR);
        EXPECT_EQ(r.workspace_cells_1024, decoder_workspace_cells(p.lc, p.lp));
        EXPECT_TRUE(r.workspace_guard_intact);
        EXPECT_EQ(r.first_changed_beyond, npos) << "output written";
      }
    }
  }
}

// ---- whole LZMA-alone streams -----------------------------------------------

// Takes a stream apart as the boot flow does: the properties byte gives lc,
// lp and pb, the low 32 bits of the uncompressed size the output limit, and
// the dictionary size is read past; the rest is the coded data.
struct AloneParts {
  Props props;
  uint32_t limit;
  std::vector<uint8_t> coded;
};
AloneParts split_alone(const std::vector<uint8_t>& s) {
  AloneParts a;
  unsigned d = s[0];
  a.props = Props{d % 9, d / 9 % 5, d / 45};
  a.limit = uint32_t(s[5]) | uint32_t(s[6]) << 8 | uint32_t(s[7]) << 16 | uint32_t(s[8]) << 24;
  a.coded.assign(s.begin() + 13, s.end());
  return a;
}

// The header's dictionary size never reaches the decoder: matches far
// beyond a 4 KiB dictionary decode, where a library that honours the header
// (liblzma here) refuses the stream.
TEST(AloneStream, DictionarySizeInTheHeaderHasNoEffect) {
  for (bool eos : {false, true}) {
    SCOPED_TRACE(eos ? "with end marker" : "sized");
    SymbolEncoder e(1, 2, 2);
    e.literals(kernelish_data(70500, 9));
    e.match(70000, 273);
    e.literals(std::string("kernel"));
    e.match(70279, 100);
    e.rep(1, 40);
    random_symbols(e, 8, 200);
    if (eos) e.end_marker();
    std::vector<uint8_t> s = lzma_alone_header(1, 2, 2, 4096, eos ? UINT64_MAX : e.position());
    std::vector<uint8_t> coded = e.finish();
    s.insert(s.end(), coded.begin(), coded.end());

    EXPECT_FALSE(reference_decode(s).ok) << "liblzma was expected to hold the stream to 4 KiB";

    AloneParts a = split_alone(s);
    uint32_t capacity = eos ? e.position() : a.limit;
    DecodeRun r = run_decode(a.props, a.coded, a.limit, capacity, e.position());
    EXPECT_EQ(r.result, DECODE_OK);
    EXPECT_TRUE(std::equal(e.expected().begin(), e.expected().end(), r.area.begin()));
    EXPECT_EQ(r.first_changed_beyond, npos);
  }
}

// The whole output is the dictionary, not some fixed window: a kernel packed
// with a 16 MiB dictionary has matches 9 MiB back, past the 8 MiB default.
// The repeated 64 KiB block costs next to nothing in the coded data, so it
// was coded as matches that far back and nothing nearer.
TEST(AloneStream, MatchesNineMiBBackFromA16MiBDictionary) {
  constexpr size_t kBlock = 64 << 10, kDistance = 9 << 20;
  const std::vector<uint8_t> data = far_repeat_data(kBlock, kDistance, 3);
  const std::vector<uint8_t> s = reference_encode(data, 1, 2, 2, 16 << 20);
  ASSERT_LT(s.size(), kBlock + kBlock / 8) << "the repeat was not coded as far matches";
  ASSERT_TRUE(reference_decode(s).output == data);

  AloneParts a = split_alone(s);
  DecodeRun r = run_decode(a.props, a.coded, static_cast<uint32_t>(data.size()), data.size(), data.size());
  EXPECT_EQ(r.result, DECODE_OK);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), r.area.begin())) << "the decoded kernel differs";
  EXPECT_EQ(r.first_changed_beyond, npos);
}

// ---- real streams ----------------------------------------------------------

struct RealStream {
  std::string source;
  std::vector<uint8_t> alone;  // header + coded data
  bool end_marker;
};

std::vector<RealStream> real_streams(const std::vector<uint8_t>& data, const Props& p) {
  std::vector<RealStream> v;
  for (bool eos : {false, true}) {
    std::vector<uint8_t> s = lzma_alone_header(p.lc, p.lp, p.pb, 1 << 23, eos ? UINT64_MAX : data.size());
    std::vector<uint8_t> c = greedy_compress(data, p.lc, p.lp, p.pb, eos);
    s.insert(s.end(), c.begin(), c.end());
    v.push_back({eos ? "greedy+eos" : "greedy", s, eos});
#if LZMATEST_HAVE_LZMA_PACK
    v.push_back({eos ? "lzma_pack+eos" : "lzma_pack", lzma_alone_compress(data, p.lc, p.lp, p.pb, 1 << 23, eos), eos});
#endif
  }
  if (p.lc + p.lp <= 4) v.push_back({"liblzma", reference_encode(data, p.lc, p.lp, p.pb, 1 << 23), true});
  return v;
}

class RealStreams : public ::testing::TestWithParam<Props> {};

TEST_P(RealStreams, DecodeToTheInputAndAgreeWithLiblzma) {
  const Props p = GetParam();
  std::vector<uint8_t> data = kernelish_data(400000, p.lc * 25 + p.lp * 5 + p.pb);
  for (const RealStream& rs : real_streams(data, p)) {
    SCOPED_TRACE(rs.source);
    ASSERT_EQ(rs.alone[0], lzma_props_byte(p.lc, p.lp, p.pb));
    if (p.lc + p.lp <= 4) {
      ReferenceResult ref = reference_decode(rs.alone);
      ASSERT_TRUE(ref.ok) << "liblzma: " << ref.code;
      ASSERT_TRUE(ref.output == data);
    }
    AloneParts a = split_alone(rs.alone);
    ASSERT_EQ(a.props.lc, p.lc);
    ASSERT_EQ(a.props.lp, p.lp);
    ASSERT_EQ(a.props.pb, p.pb);
    const std::vector<uint8_t>& coded = a.coded;
    DecodeRun r = run_decode(p, coded, static_cast<uint32_t>(data.size()), data.size(), data.size());
    EXPECT_EQ(r.result, DECODE_OK);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), r.area.begin()));
    EXPECT_EQ(r.first_changed_beyond, npos);
    EXPECT_TRUE(r.workspace_guard_intact);
    EXPECT_TRUE(r.workspace_all_probabilities);
    if (!rs.end_marker) {
      EXPECT_EQ(a.limit, data.size());
    } else {
      // Stopped by the end marker alone, with no room to spare.
      DecodeRun u = run_decode(p, coded, 0xFFFFFFFFu, data.size(), data.size());
      EXPECT_EQ(u.result, DECODE_OK);
      EXPECT_TRUE(std::equal(data.begin(), data.end(), u.area.begin()));
      EXPECT_EQ(u.first_changed_beyond, npos);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Props, RealStreams,
                         ::testing::Values(Props{0, 0, 0}, Props{1, 2, 2}, Props{3, 0, 2}, Props{0, 4, 4},
                                           Props{4, 0, 0}, Props{2, 2, 4}, Props{5, 0, 2}, Props{3, 3, 1},
                                           Props{8, 0, 0}, Props{4, 4, 2}, Props{8, 2, 3}, Props{7, 4, 0},
                                           Props{8, 4, 4}),
                         [](const auto& info) { return props_name(info.param); });

}  // namespace
