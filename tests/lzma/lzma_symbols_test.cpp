// The symbol encoder is only useful if a real decoder reads its streams as
// the symbols it was given; liblzma is the judge here.
#include <gtest/gtest.h>
#include <lzma.h>

#include <functional>
#include <string>

#include "lzma_symbols.h"
#include "lzma_test_support.h"

using namespace lzma_test;

namespace {

struct Props {
  unsigned lc, lp, pb;
};

std::string props_name(const Props& p) {
  return "lc" + std::to_string(p.lc) + "lp" + std::to_string(p.lp) + "pb" + std::to_string(p.pb);
}

// liblzma takes lc + lp <= 4 only.
const Props kReferenceProps[] = {{0, 0, 0}, {1, 2, 2}, {3, 0, 2}, {4, 0, 4}, {0, 4, 4},
                                 {2, 2, 0}, {3, 1, 1}, {1, 0, 3}};

uint32_t dict_for(size_t content) {
  uint32_t d = 4096;
  while (d < content) d <<= 1;
  return d;
}

// Header + coded data as liblzma wants them: the exact size without end
// marker, all-ones with one.
std::vector<uint8_t> with_header(const SymbolEncoder& enc, bool end_marker,
                                 const std::vector<uint8_t>& coded) {
  std::vector<uint8_t> s = lzma_alone_header(enc.lc(), enc.lp(), enc.pb(),
                                             dict_for(enc.expected().size()),
                                             end_marker ? UINT64_MAX : enc.expected().size());
  s.insert(s.end(), coded.begin(), coded.end());
  return s;
}

using Script = std::function<void(SymbolEncoder&)>;

struct ScriptCase {
  const char* name;
  Script script;
};
void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(const Props& p, std::ostream* os) { *os << props_name(p); }

// Scripts of valid symbols that between them reach every model: each
// literal coder (plain and matched), each length coder range, every distance
// slot kind (short, reverse-tree, direct + align), every rep and short rep.
const ScriptCase kScripts[] = {
    {"literals_only", [](SymbolEncoder& e) { e.literals(std::string("Velkaro loader, literals only.")); }},
    {"match_then_matched_literals",
     [](SymbolEncoder& e) {
       e.literals(std::string("abcdefgh"));
       e.match(8, 8);
       e.literals(std::string("abcdXYZh"));  // matched literals agreeing, then not
     }},
    {"every_length_range",
     [](SymbolEncoder& e) {
       e.literals(std::string("0123456789"));
       for (uint32_t len : {2u, 9u, 10u, 17u, 18u, 100u, 273u}) e.match(10, len);
     }},
    {"all_reps_and_short_rep",
     [](SymbolEncoder& e) {
       e.literals(std::string("ABCDEFGHIJKLMNOP"));
       e.match(16, 4);
       e.match(3, 2);
       e.literal('x');
       e.match(7, 3);
       e.match(11, 5);
       e.rep(3, 6);
       e.rep(2, 2);
       e.rep(1, 17);
       e.rep(0, 273);
       e.short_rep();
       e.literal('y');
       e.short_rep();
       e.short_rep();
       e.rep(1, 3);
     }},
    {"distance_slots",
     [](SymbolEncoder& e) {
       // Grow the output cheaply with long runs, then reach back through every
       // slot: 1..4 direct, 5..128 reverse tree, beyond that direct + align.
       e.literals(std::string("seed-bytes-"));
       for (int i = 0; i < 5000; ++i) {
         e.literal(static_cast<uint8_t>(i * 7));
         e.match(1 + (i % 11), 273);
       }
       uint32_t pos = e.position();
       for (uint32_t d : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 12u, 13u, 24u, 25u, 48u, 96u, 127u, 128u, 129u,
                          130u, 255u, 256u, 257u, 4096u, 4097u, 65535u, 65536u, 70000u, 1u << 20,
                          (1u << 20) + 17u})
         if (d <= pos) e.match(d, 5);
       e.match(e.position(), 7);  // back to the very first byte
     }},
    {"random_small", [](SymbolEncoder& e) { random_symbols(e, 1, 400); }},
    {"random_large", [](SymbolEncoder& e) { random_symbols(e, 2, 20000); }},
};

class EncoderAgainstLiblzma : public ::testing::TestWithParam<std::tuple<ScriptCase, Props, bool>> {};

TEST_P(EncoderAgainstLiblzma, DecodesToTheExpectedBytes) {
  const auto& [sc, p, end_marker] = GetParam();
  SymbolEncoder enc(p.lc, p.lp, p.pb);
  sc.script(enc);
  ASSERT_TRUE(enc.valid());
  if (end_marker) enc.end_marker();
  std::vector<uint8_t> coded = enc.finish();
  EXPECT_EQ(coded.size(), enc.bytes_needed()) << "the flushed stream is what a decoder reads";
  ReferenceResult r = reference_decode(with_header(enc, end_marker, coded));
  ASSERT_TRUE(r.ok) << "lzma_ret " << r.code;
  ASSERT_EQ(r.output.size(), enc.expected().size());
  EXPECT_TRUE(r.output == enc.expected());
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, EncoderAgainstLiblzma,
    ::testing::Combine(::testing::ValuesIn(kScripts), ::testing::ValuesIn(kReferenceProps),
                       ::testing::Bool()),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "_" + props_name(std::get<1>(info.param)) +
             (std::get<2>(info.param) ? "_eos" : "_sized");
    });

// Invalid symbols must be coded like valid ones, so that a decoder sees
// exactly the fault the test means. liblzma refuses each of these.
TEST(EncoderInvalidSymbols, LiblzmaSeesTheIntendedFault) {
  struct Row {
    const char* name;
    Script script;
    bool valid;
  };
  const Row rows[] = {
      {"distance 10 after ten literals", [](SymbolEncoder& e) { e.literals(std::string("0123456789")); e.match(10, 4); }, true},
      {"distance 11 after ten literals", [](SymbolEncoder& e) { e.literals(std::string("0123456789")); e.match(11, 4); }, false},
      {"short rep first", [](SymbolEncoder& e) { e.short_rep(); e.literal('a'); }, false},
      {"short rep second", [](SymbolEncoder& e) { e.literal('a'); e.short_rep(); }, true},
      {"rep0 first", [](SymbolEncoder& e) { e.rep(0, 2); }, false},
      {"rep3 first", [](SymbolEncoder& e) { e.rep(3, 5); }, false},
      {"far match beyond output", [](SymbolEncoder& e) { e.literals(std::string("abc")); e.match(70000, 10); }, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SymbolEncoder enc(1, 2, 2);
    row.script(enc);
    EXPECT_EQ(enc.valid(), row.valid);
    std::vector<uint8_t> s = lzma_alone_header(1, 2, 2, 1 << 20, UINT64_MAX);
    enc.end_marker();
    std::vector<uint8_t> coded = enc.finish();
    s.insert(s.end(), coded.begin(), coded.end());
    ReferenceResult r = reference_decode(s);
    if (row.valid) {
      EXPECT_TRUE(r.ok);
      EXPECT_TRUE(r.output == enc.expected());
    } else {
      EXPECT_EQ(r.code, LZMA_DATA_ERROR);
    }
  }
}

TEST(EncoderStream, StartsWithFiveStartBytesAndTheChosenFirstByte) {
  SymbolEncoder enc(1, 2, 2);
  std::vector<uint8_t> empty = enc.finish();
  EXPECT_EQ(empty, std::vector<uint8_t>(5, 0)) << hex_dump(empty);
  enc.literals(std::string("hello"));
  std::vector<uint8_t> s = enc.finish();
  std::vector<uint8_t> t = enc.finish(0x5A);
  EXPECT_EQ(s[0], 0);
  EXPECT_EQ(t[0], 0x5A);
  EXPECT_TRUE(std::equal(s.begin() + 1, s.end(), t.begin() + 1));
  // Finishing does not disturb the encoder: more symbols can follow.
  enc.literals(std::string(" world"));
  ReferenceResult r = reference_decode(with_header(enc, false, enc.finish()));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(std::string(r.output.begin(), r.output.end()), "hello world");
  EXPECT_LT(enc.unflushed().size(), enc.finish().size());
}

// bytes_needed() and closing_byte_needed() drive the closing tests; a stream
// cut one byte short of bytes_needed() must be incomplete to liblzma.
TEST(EncoderStream, BytesNeededIsTheShortestCompleteStream) {
  int closing_seen = 0, plain_seen = 0;
  for (unsigned n = 1; n < 200 && (closing_seen < 3 || plain_seen < 3); ++n) {
    SymbolEncoder enc(3, 0, 2);
    random_symbols(enc, n, n);
    std::vector<uint8_t> full = enc.finish();
    ASSERT_EQ(full.size(), enc.bytes_needed());
    (enc.closing_byte_needed() ? closing_seen : plain_seen)++;
    std::vector<uint8_t> cut(full.begin(), full.end() - 1);
    ReferenceResult r = reference_decode(with_header(enc, false, cut));
    EXPECT_FALSE(r.ok) << "n=" << n;
  }
  EXPECT_GE(closing_seen, 3);
  EXPECT_GE(plain_seen, 3);
}

TEST(GreedyCompressor, RoundTripsThroughLiblzma) {
  std::vector<uint8_t> data = kernelish_data(300000, 7);
  for (const Props& p : kReferenceProps) {
    SCOPED_TRACE(props_name(p));
    for (bool eos : {false, true}) {
      std::vector<uint8_t> coded = greedy_compress(data, p.lc, p.lp, p.pb, eos);
      EXPECT_LT(coded.size(), data.size() / 2);
      std::vector<uint8_t> s = lzma_alone_header(p.lc, p.lp, p.pb, 1 << 20, eos ? UINT64_MAX : data.size());
      s.insert(s.end(), coded.begin(), coded.end());
      ReferenceResult r = reference_decode(s);
      ASSERT_TRUE(r.ok) << "eos=" << eos << " lzma_ret " << r.code;
      EXPECT_TRUE(r.output == data);
    }
  }
}

}  // namespace
