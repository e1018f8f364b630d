// The campaign's own guarantees: corrupted headers end in the message they
// call for, runs are reproducible from their seed, and each of the checks
// reports a fault when one is there (shown by loosening the bench's set-up
// until the loader's ordinary work breaks it).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/campaign/campaign.h"

using campaign::BaseImage;
using campaign::Outcome;
using campaign::Report;


namespace {

class Campaign : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string err;
    if (!campaign::prepare_bases(&bases_, &err)) setup_error_ = err;
  }
  void SetUp() override { ASSERT_TRUE(setup_error_.empty()) << setup_error_; }

  static std::vector<BaseImage> bases_;
  static std::string setup_error_;

  // Base 0 (lc 1, lp 2, pb 2) with these payload bytes changed.
  static campaign::Run patched(std::vector<std::pair<uint32_t, uint8_t>> bytes, size_t base = 0) {
    campaign::Run r;
    r.base = base;
    r.corruption.kind = "explicit";
    r.corruption.bytes = std::move(bytes);
    r.args = {0x00000001, 0x81f00000, 0, 0xdeadbeef};
    return r;
  }
  static std::vector<std::pair<uint32_t, uint8_t>> size_bytes(uint32_t size) {
    std::vector<std::pair<uint32_t, uint8_t>> b;
    for (unsigned i = 0; i < 4; ++i) b.push_back({5 + i, uint8_t(size >> (8 * i))});
    return b;
  }
  static std::string all(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v) s += x + "\n";
    return s;
  }
  static bool any_contains(const std::vector<std::string>& v, const std::string& needle) {
    return std::any_of(v.begin(), v.end(), [&](const std::string& s) { return s.find(needle) != std::string::npos; });
  }
};
std::vector<BaseImage> Campaign::bases_;
std::string Campaign::setup_error_;

TEST_F(Campaign, BaseImagesHaveAGapBehindThePayloadAndBootClean) {
  for (const auto& b : bases_) {
    EXPECT_GT(b.bss_start, b.payload_end) << b.name;  // where a read past the payload shows
    EXPECT_LT(b.kernel.size(), 64u * 1024) << b.name;
    const Report rep = campaign::execute(bases_, patched({}, &b - bases_.data()));
    EXPECT_EQ(rep.outcome, Outcome::HandOver) << b.name;
    EXPECT_TRUE(rep.problems.empty()) << b.name << "\n" << all(rep.problems);
  }
}

// Corrupted headers, each with the one ending it calls for. The loader tests
// the properties byte, then the size, then the workspace against the RAM.
TEST_F(Campaign, CorruptedHeadersEndInTheirOwnMessage) {
  const uint32_t kernel = uint32_t(bases_[0].kernel.size());
  auto with = [](std::vector<std::pair<uint32_t, uint8_t>> a, const std::vector<std::pair<uint32_t, uint8_t>>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const struct {
    const char* what;
    std::vector<std::pair<uint32_t, uint8_t>> bytes;
    Outcome outcome;
  } cases[] = {
      {"properties 225", {{0, 225}}, Outcome::Properties},
      {"properties 255 and size 0", with({{0, 255}}, size_bytes(0)), Outcome::Properties},
      {"lc 8 lp 4 pb 0: workspace past the end of RAM", {{0, 44}}, Outcome::Ram},
      {"lc 8 lp 4 pb 4", {{0, 224}}, Outcome::Ram},
      {"size 0 before the RAM test", with({{0, 224}}, size_bytes(0)), Outcome::KernelSize},
      {"size 0", size_bytes(0), Outcome::KernelSize},
      {"size one past the room below the loader", size_bytes(KERNEL_SIZE_MAX + 1), Outcome::KernelSize},
      {"size not stored", size_bytes(0xFFFFFFFF), Outcome::KernelSize},
      {"the largest size: the stream runs out first", size_bytes(KERNEL_SIZE_MAX), Outcome::DataError},
      {"4 KiB more than the stream holds", size_bytes(kernel + 4096), Outcome::DataError},
      {"100 bytes fewer than the stream holds", size_bytes(kernel - 100), Outcome::HandOver},
      {"size 1", size_bytes(1), Outcome::HandOver},
      {"lc 7 lp 4: the largest workspace that fits", {{0, 43}}, Outcome::DataError},
      {"high half of the size", {{9, 1}, {12, 0x80}}, Outcome::HandOver},
      {"dictionary size", {{1, 0xFF}, {2, 0xFF}, {3, 0xFF}, {4, 0xFF}}, Outcome::HandOver},
      {"first coded byte", {{13, 0x5A}}, Outcome::HandOver},
  };
  for (const auto& c : cases) {
    const Report rep = campaign::execute(bases_, patched(c.bytes));
    EXPECT_EQ(rep.outcome, c.outcome) << c.what << ": " << campaign::printable(rep.result.console);
    EXPECT_TRUE(rep.problems.empty()) << c.what << "\n" << all(rep.problems);
  }
  const std::string t = campaign::transcript(bases_[0], Outcome::KernelSize, 0xFFFFFFFFu);
  const std::string end = "kernel loader for AR7XXX/AR9XXX\n\r" + bases_[0].notice.substr(0, bases_[0].notice.size() - 1) +
                          "\n\rIncorrect kernel size 4294967295 in LZMA stream header!\n\r\n\rSystem halted!\n\r";
  EXPECT_EQ(t.substr(t.size() - std::min(t.size(), end.size())), end);
}

TEST_F(Campaign, CutOffAndErasedPayloadsEndInADataError) {
  const uint32_t n = uint32_t(bases_[1].payload.size());
  const struct {
    const char* what;
    uint32_t from, len;
    uint8_t fill;
  } cases[] = {
      {"last 100 bytes zeroed", n - 100, 100, 0x00},
      {"erased from the first coded byte", 13, n - 13, 0xFF},
      {"erased from the middle", n / 2, n - n / 2, 0xFF},
      {"a zeroed block in the middle", n / 3, 200, 0x00},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<uint32_t, uint8_t>> bytes;
    for (uint32_t i = 0; i < c.len; ++i) bytes.push_back({c.from + i, c.fill});
    const Report rep = campaign::execute(bases_, patched(bytes, 1));
    EXPECT_EQ(rep.outcome, Outcome::DataError) << c.what;
    EXPECT_TRUE(rep.problems.empty()) << c.what << "\n" << all(rep.problems);
  }
}

// Images cut off in the flash: the decoder meets the end of its input right
// at the payload's end, and must neither read past it nor hand over.
TEST_F(Campaign, CutOffImagesHaltWithoutReadingPastThePayload) {
  const uint32_t n = uint32_t(bases_[0].payload.size());
  for (const uint32_t length : {18u, 19u, 100u, n / 2, n - 64}) {
    std::vector<BaseImage> cut(1);
    std::string err;
    ASSERT_TRUE(campaign::build_cut(bases_[0], length, &cut[0], &err)) << err;
    campaign::Run run;
    run.corruption.kind = "none";
    const Report rep = campaign::execute(cut, run);
    EXPECT_EQ(rep.outcome, Outcome::DataError) << length << " bytes";
    EXPECT_TRUE(rep.problems.empty()) << length << " bytes\n" << all(rep.problems);
  }
}

// Seeds kept as regression cases, one or more for every ending; a seed must
// keep naming the same run, or a replay would show something else.
TEST_F(Campaign, SeedsReplayTheSameRunAndPass) {
  const struct {
    uint64_t seed;
    Outcome outcome;
  } seeds[] = {
      {1000, Outcome::HandOver},   // ignored header bytes: the kernel must be the original
      {1673, Outcome::HandOver},   // a changed coded byte that still decodes
      {1037, Outcome::HandOver},   // a smaller size
      {1001, Outcome::DataError},  // bit flips
      {1078, Outcome::DataError},  // a run of 0xff
      {1136, Outcome::DataError},  // another properties byte, accepted
      {1006, Outcome::Properties}, {1017, Outcome::KernelSize}, {1910, Outcome::KernelSize},
      {1065, Outcome::Ram},
  };
  for (const auto& s : seeds) {
    const campaign::Run a = campaign::plan(bases_, s.seed), b = campaign::plan(bases_, s.seed);
    EXPECT_EQ(a.corruption.bytes, b.corruption.bytes);
    EXPECT_EQ(a.args, b.args);
    const Report rep = campaign::execute(bases_, a);
    EXPECT_EQ(rep.outcome, s.outcome) << "seed " << s.seed << ": " << a.corruption.describe();
    EXPECT_TRUE(rep.problems.empty()) << "seed " << s.seed << "\n" << all(rep.problems);
  }
  EXPECT_NE(campaign::plan(bases_, 1).corruption.bytes, campaign::plan(bases_, 2).corruption.bytes);
}

// Each check, loosened or tightened a little, catches the loader's ordinary
// accesses: so it would catch a faulty one just beyond them.
TEST_F(Campaign, ChecksReportTheOffendingAccess) {
  const BaseImage& b = bases_[0];
  const uint32_t kernel_end = KERNEL_LOAD_ADDR + uint32_t(b.kernel.size());
  auto drop = [](std::vector<sim::AccessRange>& v, const std::string& name) {
    v.erase(std::remove_if(v.begin(), v.end(), [&](const sim::AccessRange& r) { return r.name == name; }), v.end());
  };
  auto problems_with = [&](const std::function<void(sim::BoardConfig&)>& adjust) {
    return campaign::execute(bases_, patched({}), adjust).problems;
  };

  // The decoder's first cell, by the decode step.
  auto p = problems_with([&](sim::BoardConfig& c) { drop(c.allowed_stores, "the decoder workspace"); });
  EXPECT_TRUE(any_contains(p, "store of 4 bytes at " + sim::hex32(b.stack_top) + " by pc ")) << all(p);
  EXPECT_TRUE(any_contains(p, "(decode_kernel), late phase: outside every allowed range")) << all(p);

  // The kernel's last byte.
  p = problems_with([&](sim::BoardConfig& c) {
    for (auto& r : c.allowed_stores)
      if (r.name == "the kernel") r.hi -= 1;
  });
  EXPECT_TRUE(any_contains(p, "store of 1 byte at " + sim::hex32(kernel_end - 1))) << all(p);

  // startup's copy, by an instruction in the first 256 bytes of the loaded
  // image (its pc's hex begins as the load address's does).
  p = problems_with([&](sim::BoardConfig& c) { drop(c.allowed_stores, "the copy of the image"); });
  EXPECT_TRUE(any_contains(p, "store of 4 bytes at " + sim::hex32(LOADER_BASE) + " by pc " +
                                  sim::hex32(KERNEL_LOAD_ADDR).substr(0, 8)))
      << all(p);
  EXPECT_TRUE(any_contains(p, "(startup), early phase")) << all(p);

  // The decoder reads the payload up to its last byte, right below the gap.
  p = problems_with([&](sim::BoardConfig& c) {
    c.forbidden_loads.push_back({b.payload_end - 1, b.payload_end, sim::Phase::Late, "last payload byte"});
  });
  EXPECT_TRUE(any_contains(p, "load of 1 byte at " + sim::hex32(b.payload_end - 1) + " by pc ")) << all(p);

  // Matches read the kernel back (so the rule that they read only bytes
  // already written has something to watch).
  p = problems_with([&](sim::BoardConfig& c) {
    c.forbidden_loads.push_back({KERNEL_LOAD_ADDR, kernel_end, sim::Phase::Late, "the kernel"});
  });
  EXPECT_TRUE(any_contains(
      p, "inside the forbidden the kernel [" + sim::hex32(KERNEL_LOAD_ADDR) + ", " + sim::hex32(kernel_end) + ")"))
      << all(p);

  p = problems_with([&](sim::BoardConfig& c) { c.budget = 1000000; });
  EXPECT_TRUE(any_contains(p, "the boot ended in budget exhausted")) << all(p);
  EXPECT_TRUE(any_contains(p, "none of the loader's transcripts")) << all(p);
}

}  // namespace
