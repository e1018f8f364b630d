// The payload stream: lzma_pack's header (exact size, never "unknown"), that
// two independent decoders give back the kernel, that no end marker is
// written, every lc/lp/pb the format allows, and the refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "boot/memory_map.h"
#include "tests/image/image_test_support.h"
#include "tools/lzma_alone.h"

using namespace imagetest;

namespace {

struct Packed {
  RunResult run;
  std::vector<uint8_t> stream;
};

Packed pack(const ScratchDir& dir, const std::vector<uint8_t>& kernel, const std::vector<std::string>& options = {}) {
  write_file(dir.path("kernel.bin"), kernel);
  std::vector<std::string> args = options;
  args.push_back(dir.path("kernel.bin"));
  args.push_back(dir.path("payload.lzma"));
  Packed p;
  p.run = run(LZMA_PACK_BIN, args);
  if (file_exists(dir.path("payload.lzma"))) p.stream = read_file(dir.path("payload.lzma"));
  return p;
}

}  // namespace

TEST(LzmaPack, DefaultHeaderStatesTheExactSizeAndTheDataDecodeBack) {
  ScratchDir dir;
  const std::vector<uint8_t> kernel = kernel_like(1500001, 3);
  Packed p = pack(dir, kernel);
  ASSERT_EQ(p.run.status, 0) << p.run.err;
  EXPECT_EQ(p.run.err, "");
  EXPECT_EQ(p.run.out, "");
  ASSERT_GT(p.stream.size(), 13u);
  EXPECT_LT(p.stream.size(), kernel.size() / 2) << "the data should compress";

  EXPECT_EQ(p.stream[0], 0x6D) << "lc 1, lp 2, pb 2";
  EXPECT_EQ(le32(p.stream, 1), 0x00800000u) << "8 MiB dictionary";
  EXPECT_EQ(le32(p.stream, 5), 1500001u) << "uncompressed size, low half";
  EXPECT_EQ(le32(p.stream, 9), 0u) << "uncompressed size, high half";

  Decoded ref = liblzma_decode(p.stream);
  ASSERT_TRUE(ref.ok) << ref.error;
  EXPECT_TRUE(ref.out == kernel);

  // Decoded to the stated size the data must end right there, with no end
  // marker behind them: the loader stops after kernel-size bytes.
  SdkDecoded sdk = sdk_decode(p.stream);
  ASSERT_TRUE(sdk.ok);
  EXPECT_FALSE(sdk.end_marker);
  EXPECT_EQ(sdk.coded_used, p.stream.size() - 13);
  EXPECT_TRUE(sdk.out == kernel);

  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"kernel.bin", "payload.lzma"})) << "no temporary left";
}

// The options reach the header; the extremes of each range are accepted.
TEST(LzmaPack, OptionsSetPropertiesAndDictionary) {
  struct Case {
    std::vector<std::string> options;
    uint8_t props;
    uint32_t dict;
  };
  const Case cases[] = {
      {{"--lc", "0", "--lp", "0", "--pb", "0"}, 0, 8u << 20},
      {{"--lc", "8", "--lp", "4", "--pb", "4"}, (4 * 5 + 4) * 9 + 8, 8u << 20},  // 224, the largest
      {{"--lc", "3", "--lp", "0", "--pb", "2", "--dict", "65536"}, (2 * 5 + 0) * 9 + 3, 65536},
      {{"--lc=2", "--pb=1", "--dict=0x1000"}, (1 * 5 + 2) * 9 + 2, 4096},
      {{"--dict", "1048575"}, 0x6D, 1u << 20},  // the encoder states 2^n or 3 * 2^n
      {{"--dict", "1073741824"}, 0x6D, 1u << 30},
  };
  const std::vector<uint8_t> kernel = kernel_like(70000, 5);
  for (const Case& c : cases) {
    std::string what;
    for (const auto& o : c.options) what += o + " ";
    SCOPED_TRACE(what);
    ScratchDir dir;
    Packed p = pack(dir, kernel, c.options);
    ASSERT_EQ(p.run.status, 0) << p.run.err;
    EXPECT_EQ(p.stream.at(0), c.props);
    EXPECT_EQ(le32(p.stream, 1), c.dict);
    EXPECT_EQ(le64(p.stream, 5), kernel.size());
    SdkDecoded sdk = sdk_decode(p.stream);
    EXPECT_TRUE(sdk.ok);
    EXPECT_FALSE(sdk.end_marker);
    EXPECT_TRUE(sdk.out == kernel);
  }
}

// Every lc/lp/pb combination, through the library the tool is built on.
// liblzma checks the ones it knows (lc + lp <= 4); the SDK decoder all.
TEST(LzmaAloneCompress, EveryPropertyCombinationRoundTrips) {
  const std::vector<uint8_t> data = kernel_like(5000, 11);
  for (unsigned lc = 0; lc <= 8; lc++)
    for (unsigned lp = 0; lp <= 4; lp++)
      for (unsigned pb = 0; pb <= 4; pb++) {
        SCOPED_TRACE("lc " + std::to_string(lc) + " lp " + std::to_string(lp) + " pb " + std::to_string(pb));
        const std::vector<uint8_t> s = lzma_alone_compress(data, lc, lp, pb, 1u << 16);
        ASSERT_GT(s.size(), 13u);
        EXPECT_EQ(s[0], (pb * 5 + lp) * 9 + lc);
        EXPECT_EQ(le64(s, 5), data.size());
        SdkDecoded sdk = sdk_decode(s);
        EXPECT_TRUE(sdk.ok);
        EXPECT_FALSE(sdk.end_marker);
        EXPECT_EQ(sdk.coded_used, s.size() - 13);
        EXPECT_TRUE(sdk.out == data);
        if (lc + lp <= 4) {
          Decoded ref = liblzma_decode(s);
          EXPECT_TRUE(ref.ok) << ref.error;
          EXPECT_TRUE(ref.out == data);
        }
      }
}

// Other tests need streams that do end with a marker: the stated size stays
// exact, and the marker follows the last byte.
TEST(LzmaAloneCompress, EndMarkerOnRequest) {
  for (size_t len : {size_t{0}, size_t{1}, size_t{4000}}) {
    SCOPED_TRACE(len);
    const std::vector<uint8_t> data = kernel_like(len, 13);
    const std::vector<uint8_t> with = lzma_alone_compress(data, 1, 2, 2, 1u << 20, true);
    const std::vector<uint8_t> without = lzma_alone_compress(data, 1, 2, 2, 1u << 20, false);
    EXPECT_EQ(le64(with, 5), len);
    EXPECT_GT(with.size(), without.size());
    SdkDecoded sdk = sdk_decode(with);
    EXPECT_TRUE(sdk.ok);
    EXPECT_TRUE(sdk.end_marker);
    EXPECT_EQ(sdk.coded_used, with.size() - 13);
    EXPECT_TRUE(sdk.out == data);
    Decoded ref = liblzma_decode(with);
    EXPECT_TRUE(ref.ok) << ref.error;
    EXPECT_TRUE(ref.out == data);
  }
}

TEST(LzmaAloneCompress, RefusesSettingsOutOfRange) {
  const std::vector<uint8_t> data(10, 1);
  EXPECT_THROW(lzma_alone_compress(data, 9, 0, 0, 1u << 16), std::invalid_argument);
  EXPECT_THROW(lzma_alone_compress(data, 0, 5, 0, 1u << 16), std::invalid_argument);
  EXPECT_THROW(lzma_alone_compress(data, 0, 0, 5, 1u << 16), std::invalid_argument);
  EXPECT_THROW(lzma_alone_compress(data, 0, 0, 0, 4095), std::invalid_argument);
  EXPECT_THROW(lzma_alone_compress(data, 0, 0, 0, (1u << 30) + 1), std::invalid_argument);
}

// A kernel of exactly the room between the load address and the loader fits.
TEST(LzmaPack, AcceptsAKernelThatEndsExactlyAtTheLoader) {
  ScratchDir dir;
  make_sparse_file(dir.path("kernel.bin"), KERNEL_SIZE_MAX);
  RunResult r = run(LZMA_PACK_BIN, {dir.path("kernel.bin"), dir.path("payload.lzma")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<uint8_t> s = read_file(dir.path("payload.lzma"));
  EXPECT_EQ(le64(s, 5), KERNEL_SIZE_MAX);
  SdkDecoded sdk = sdk_decode(s);
  ASSERT_TRUE(sdk.ok);
  EXPECT_EQ(sdk.out, std::vector<uint8_t>(KERNEL_SIZE_MAX, 0));
}

// Each kernel refusal: status 1, one line naming the file and the reason, and
// no output: neither a new file (nor its temporary) nor a change to the
// payload an earlier run left there. Devices and FIFOs are refused before a
// byte is read (a FIFO without a writer must not block the build), and an
// oversized file on its length alone: the 4 GiB one would take a long time
// to read, and its length does not fit 32 bits.
TEST(LzmaPack, RefusesKernelsThatAreNotRegularFilesWithinTheLimit) {
  const std::string over = " bytes, over the limit of " + kernel_room_text() + " between the kernel load address " +
                           hex32(KERNEL_LOAD_ADDR) + " and the loader at " + hex32(LOADER_BASE);
  // The message after "lzma_pack: "; '@' stands for the kernel's path.
  expect_input_refusals(LZMA_PACK_BIN, "lzma_pack: ", "kernel.bin", "payload.lzma", {
      {"missing kernel", BadInput::Missing, 0, "cannot open @: No such file or directory"},
      {"directory as kernel", BadInput::Directory, 0, "@ is a directory, not a regular file"},
      {"FIFO as kernel", BadInput::Fifo, 0, "@ is a FIFO, not a regular file"},
      {"/dev/zero as kernel", BadInput::Device, 0, "@ is a character device, not a regular file"},
      {"empty kernel", BadInput::Sparse, 0, "kernel image @ is empty"},
      {"kernel one byte over the room", BadInput::Sparse, KERNEL_SIZE_MAX + 1ull, "kernel image @ is " + std::to_string(KERNEL_SIZE_MAX + 1) + over},
      {"kernel of 4 GiB and a byte", BadInput::Sparse, (1ull << 32) + 1, "kernel image @ is 4294967297" + over},
  });
}
