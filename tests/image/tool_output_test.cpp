// Both tools write their output whole or not at all: through a temporary
// file beside the destination, renamed over it once complete. A failed write
// leaves the destination as it was and no temporary behind; a good one
// replaces it completely, with the mode a plain creation would give.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/image/boot_elf_check.h"
#include "tests/image/image_test_support.h"

using namespace imagetest;

namespace {

TEST(ToolOutput, WrittenWholeOrNotAtAll) {
  enum Kind { GOOD_OVER_LONGER, BESIDE_A_STALE_TEMPORARY, NO_SUCH_DIRECTORY, OVER_A_DIRECTORY, CUT_SHORT };
  struct Case {
    const char* what;
    Kind kind;
    std::string message;  // after "tool: cannot write OUT: "; empty: success
  };
  const Case cases[] = {
      {"over a longer earlier output", GOOD_OVER_LONGER, ""},
      // A crashed or concurrent run's temporary, here a link to another
      // file: the tool must neither write through it nor need it gone.
      {"beside a stale temporary", BESIDE_A_STALE_TEMPORARY, ""},
      {"into a directory that does not exist", NO_SUCH_DIRECTORY, "No such file or directory"},
      {"over a directory", OVER_A_DIRECTORY, "Is a directory"},
      // The file size limit (SIGXFSZ ignored) makes a write fail midway, as
      // a full disk would.
      {"cut short by the file size limit", CUT_SHORT, "File too large"},
  };
  struct Tool {
    const char* name;
    const char* program;
  };
  const Tool tools[] = {{"lzma_pack", LZMA_PACK_BIN}, {"mkbootelf", MKBOOTELF_BIN}};
  const std::vector<uint8_t> input = kernel_like(300000, 21);
  const std::vector<uint8_t> old_output(1 << 20, 0xAA);

  for (const Tool& t : tools) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(t.name) + " " + c.what);
      ScratchDir dir;
      const std::string in = dir.path("in.bin");
      std::string out = dir.path("out.bin");
      write_file(in, input);
      std::vector<std::string> entries = {"in.bin"};
      std::string limits = "umask 022; ";
      switch (c.kind) {
        case GOOD_OVER_LONGER:
          write_file(out, old_output);
          entries.push_back("out.bin");
          break;
        case BESIDE_A_STALE_TEMPORARY:
          write_file(dir.path("victim"), old_output);
          ASSERT_EQ(::symlink("victim", dir.path("out.bin.tmp").c_str()), 0);
          entries = {"in.bin", "out.bin", "out.bin.tmp", "victim"};
          break;
        case NO_SUCH_DIRECTORY: out = dir.path("missing/out.bin"); break;
        case OVER_A_DIRECTORY:
          ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
          entries.push_back("out.bin");
          break;
        case CUT_SHORT:
          write_file(out, old_output);
          entries.push_back("out.bin");
          limits += "trap '' XFSZ; ulimit -f 16; ";  // 8 KiB in 512-byte blocks
          break;
      }
      const RunResult r =
          run("/bin/sh", {"-c", limits + "exec " + quote(t.program) + " " + quote(in) + " " + quote(out)});
      EXPECT_EQ(dir.entries(), entries) << "no temporary file may be left behind";
      if (c.message.empty()) {
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const std::vector<uint8_t> written = read_file(out);
        if (std::string(t.name) == "lzma_pack") {
          const SdkDecoded d = sdk_decode(written);
          EXPECT_TRUE(d.ok && d.out == input) << "the payload must decode to the kernel, nothing of the old file";
        } else {
          const auto bad = check_boot_elf(written, input);
          EXPECT_TRUE(bad.empty()) << boot_elf_mismatches_text(bad);
        }
        struct stat st;
        ASSERT_EQ(::stat(out.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        if (c.kind == BESIDE_A_STALE_TEMPORARY) {
          EXPECT_EQ(read_file(dir.path("victim")), old_output);
        }
      } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string(t.name) + ": cannot write " + out + ": " + c.message + "\n");
        if (c.kind == CUT_SHORT) {
          EXPECT_EQ(read_file(out), old_output) << "the earlier output must be untouched";
        }
        if (c.kind == OVER_A_DIRECTORY) {
          struct stat st;
          EXPECT_TRUE(::stat(out.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
        }
      }
    }
  }
}

}  // namespace
