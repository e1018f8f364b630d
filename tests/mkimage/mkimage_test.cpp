// The image build (tools/mkimage.sh) as a user meets it: every refusal is one
// line naming the setting or file and its figures, exits non-zero and leaves
// OUT exactly as it was; an interrupted or starved build leaves OUT holding
// the old build or the new one, never a mix or a torn file.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "boot/memory_map.h"
#include "tests/image/image_test_support.h"

namespace {

using imagetest::ScratchDir;

const std::string MKIMAGE = std::string(VELKARO_SOURCE_DIR) + "/tools/mkimage.sh";
const std::vector<std::string> OUTPUTS{"loader.bin", "loader.elf", "loader.link.elf", "loader.map",
                                       "payload.lzma"};

imagetest::RunResult mkimage(const std::vector<std::string>& args) {
  std::vector<std::string> all{MKIMAGE};
  all.insert(all.end(), args.begin(), args.end());
  return imagetest::run("bash", all);
}

// What OUT holds: each entry's name with its bytes (directories as "<dir>").
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> s;
  imagetest::RunResult ls = imagetest::run("ls", {"-A", dir});
  size_t at = 0;
  while (at < ls.out.size()) {
    size_t nl = ls.out.find('\n', at);
    const std::string name = ls.out.substr(at, nl - at);
    at = nl == std::string::npos ? ls.out.size() : nl + 1;
    struct stat st;
    const std::string path = dir + "/" + name;
    if (stat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      s[name] = "<dir>";
    } else {
      auto bytes = imagetest::read_file(path);
      s[name] = std::string(bytes.begin(), bytes.end());
    }
  }
  return s;
}

std::vector<uint8_t> small_kernel(uint32_t seed) { return imagetest::kernel_like(4096, seed); }

// A ready-made payload: a valid header and `len` bytes in all.
std::vector<uint8_t> payload_of(size_t len) {
  std::vector<uint8_t> p{0x5D, 0x00, 0x00, 0x80, 0x00};
  for (int i = 0; i < 8; i++) p.push_back(i == 0 ? 0x10 : 0);
  p.resize(len, 0xA5);
  return p;
}

// Where the payload starts in this build of the loader: from a build of a
// minimal payload.
uint32_t payload_start(const ScratchDir& d) {
  imagetest::write_file(d.path("probe.lzma"), payload_of(18));
  auto r = mkimage({"--payload", d.path("probe.lzma"), "--out", d.path("probe")});
  EXPECT_EQ(r.status, 0) << r.err;
  std::smatch m;
  std::regex re("payload [0-9]+ bytes at (0x[0-9a-fA-F]+)");
  EXPECT_TRUE(std::regex_search(r.out, m, re)) << r.out;
  return uint32_t(std::stoul(m[1].str(), nullptr, 16));
}

constexpr uint32_t RAM_FOR_16K = LOADER_BASE - KSEG0_BASE + (16u << 10);

TEST(MkImage, RefusalsAreOneLineAndLeaveOutAsItWas) {
  ScratchDir d;
  imagetest::write_file(d.path("kernel.bin"), small_kernel(1));
  const std::string kernel = d.path("kernel.bin");
  const std::string out = d.path("out");
  auto good = mkimage({"--kernel", kernel, "--out", out});
  ASSERT_EQ(good.status, 0) << good.err;
  const auto before = snapshot(out);
  ASSERT_EQ(before.size(), OUTPUTS.size());
  for (const auto& f : OUTPUTS) ASSERT_EQ(before.count(f), 1u) << f;

  ASSERT_EQ(mkfifo(d.path("fifo").c_str(), 0644), 0);
  ASSERT_EQ(mkdir(d.path("dir").c_str(), 0755), 0);
  imagetest::make_sparse_file(d.path("huge.bin"), uint64_t(KERNEL_SIZE_MAX) + 1);
  // A board with 16 KiB of RAM above the loader, and a kernel whose image
  // takes more than that.
  std::vector<uint8_t> noise(64 << 10);
  uint32_t x = 12345;
  for (auto& b : noise) b = uint8_t((x = x * 1103515245u + 12345u) >> 24);
  imagetest::write_file(d.path("big.bin"), noise);
  const uint32_t start = payload_start(d);
  const uint32_t room = LOADER_BASE - KERNEL_LOAD_ADDR;
  // A payload that ends one byte past the room below the loader (the BSS
  // then starts a cache line later); the exact fit is accepted below.
  const size_t fits = LOADER_BASE + room - start;
  imagetest::write_file(d.path("over.lzma"), payload_of(fits + 1));
  const std::string limit = std::to_string(KERNEL_SIZE_MAX), over = std::to_string(KERNEL_SIZE_MAX + 1);

  struct Case {
    const char* what;
    std::vector<std::string> args;  // besides --out
    std::string line;               // the one line, as a pattern
  } cases[] = {
      {"octal-looking LC", {"--kernel", kernel, "--lc", "08", "--lp", "4"}, "^mkimage: LC '08' is not a number"},
      {"octal-looking RAM_SIZE", {"--kernel", kernel, "--ram-size", "033554432"}, "RAM_SIZE '033554432' is not a number"},
      {"RAM_SIZE with an 8", {"--kernel", kernel, "--ram-size", "08388608"}, "RAM_SIZE '08388608' is not a number"},
      {"hex without digits", {"--kernel", kernel, "--dict", "0x"}, "DICT '0x' is not a number"},
      {"exponent", {"--kernel", kernel, "--pb", "1e1"}, "PB '1e1' is not a number"},
      {"empty number", {"--kernel", kernel, "--ram-size", ""}, "RAM_SIZE '' is not a number"},
      {"RAM over KSEG0", {"--kernel", kernel, "--ram-size", "0x20000001"}, "RAM_SIZE 536870913 is out of range"},
      {"LC out of range", {"--kernel", kernel, "--lc", "9"}, "lc .?9.? is out of range: 0 to 8"},
      {"device", {"--kernel", "/dev/zero"}, "KERNEL '/dev/zero' is not a regular file"},
      {"FIFO without a writer", {"--kernel", d.path("fifo")}, "KERNEL '.*/fifo' is not a regular file"},
      {"directory", {"--kernel", d.path("dir")}, "KERNEL '.*/dir' is not a regular file"},
      {"missing kernel", {"--kernel", d.path("none.bin")}, "KERNEL '.*/none.bin': No such file or directory"},
      {"kernel over the limit", {"--kernel", d.path("huge.bin")}, over + ".*" + limit + "|" + limit + ".*" + over},
      {"RAM below the loader", {"--kernel", kernel, "--ram-size", "0x800000"},
       "RAM_SIZE 8388608: the board's RAM ends at " + hex32(KSEG0_BASE + 0x800000) +
           ", below the loader at " + hex32(LOADER_BASE)},
      {"image past the RAM", {"--kernel", d.path("big.bin"), "--ram-size", std::to_string(RAM_FOR_16K)},
       "image does not fit in RAM: .* past the end"},
      {"copy one byte over the room", {"--payload", d.path("over.lzma"), "--ram-size", "0x4000000"},
       "image too large: .* over the " + std::to_string(room) + " bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--out", out});
    const auto r = mkimage(args);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(std::regex_search(r.err, std::regex(c.line))) << r.err;
    EXPECT_TRUE(snapshot(out) == before) << "OUT changed";
  }

  // A directory where OUT/loader.elf goes is refused, not written into.
  const std::string out2 = d.path("out2");
  ASSERT_EQ(mkdir(out2.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((out2 + "/loader.elf").c_str(), 0755), 0);
  const auto r = mkimage({"--kernel", kernel, "--out", out2});
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(std::regex_search(r.err, std::regex("OUT '.*/out2/loader.elf' is not a regular file"))) << r.err;
  EXPECT_EQ(snapshot(out2), (std::map<std::string, std::string>{{"loader.elf", "<dir>"}}));

  // A refused build into a new OUT leaves no OUT behind.
  const auto r3 = mkimage({"--kernel", kernel, "--ram-size", "0x800000", "--out", d.path("new/out")});
  EXPECT_NE(r3.status, 0);
  EXPECT_FALSE(imagetest::file_exists(d.path("new/out")));

  // The exact fit below the loader is built.
  imagetest::write_file(d.path("fit.lzma"), payload_of(fits));
  const auto fit = mkimage({"--payload", d.path("fit.lzma"), "--ram-size", "0x4000000", "--out", d.path("fit")});
  EXPECT_EQ(fit.status, 0) << fit.err;
}

TEST(MkImage, PathsAreTakenAsTyped) {
  ScratchDir d;
  // A name with a leading '-', quotes and a '$' reaches the tools as a name.
  const std::string odd = d.path("-k 'x' \"y\" $HOME.bin");
  imagetest::write_file(odd, small_kernel(2));
  const auto r = mkimage({"--kernel", odd, "--out", d.path("-out $x")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(imagetest::file_exists(d.path("-out $x/loader.elf")));
}

// Runs a build of `kernel` into `out` and interrupts it, as Ctrl-C does (the
// whole process group), after `delay`. Returns the exit status.
int interrupted_build(const std::string& kernel, const std::string& out, std::chrono::microseconds delay,
                      int sig) {
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execlp("bash", "bash", MKIMAGE.c_str(), "--kernel", kernel.c_str(), "--out", out.c_str(), (char*)nullptr);
    _exit(127);
  }
  setpgid(pid, pid);
  std::this_thread::sleep_for(delay);
  kill(-pid, sig);
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

// OUT holds no loader.elf, or the whole of one build with its companions.
void expect_one_build(const std::map<std::string, std::string>& now,
                      const std::map<std::string, std::string>& old_build,
                      const std::map<std::string, std::string>& new_build) {
  for (const auto& [name, bytes] : now) EXPECT_EQ(name.rfind(".mkimage", 0), std::string::npos) << "left behind: " << name;
  if (!now.count("loader.elf")) return;
  const bool is_old = now == old_build, is_new = now == new_build;
  EXPECT_TRUE(is_old || is_new) << "loader.elf with companions of another build";
}

TEST(MkImage, InterruptedBuildLeavesTheOldOrTheNewBuild) {
  ScratchDir d;
  imagetest::write_file(d.path("old.bin"), small_kernel(3));
  imagetest::write_file(d.path("new.bin"), imagetest::kernel_like(256 << 10, 4));
  ASSERT_EQ(mkimage({"--kernel", d.path("old.bin"), "--out", d.path("old")}).status, 0);
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(mkimage({"--kernel", d.path("new.bin"), "--out", d.path("new")}).status, 0);
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
  const auto old_build = snapshot(d.path("old")), new_build = snapshot(d.path("new"));

  // Interrupts spread over the whole build as timed alone. Under load a
  // build takes longer: then the delays grow until one build runs to its
  // end, so that the interrupts have covered all of it.
  const int runs = 24;
  int finished = 0, run = 0;
  auto one_run = [&](std::chrono::microseconds delay) {
    SCOPED_TRACE("interrupt " + std::to_string(run) + " after " + std::to_string(delay.count()) + " us");
    const std::string out = d.path("out" + std::to_string(run));
    ASSERT_EQ(imagetest::run("cp", {"-a", d.path("old"), out}).status, 0);
    const int status = interrupted_build(d.path("new.bin"), out, delay, run % 3 == 2 ? SIGTERM : SIGINT);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) finished++;
    expect_one_build(snapshot(out), old_build, new_build);
    run++;
  };
  for (int i = 0; i < runs; i++) one_run(took * i / (runs - 4));
  for (auto delay = took * 2; finished == 0 && delay < std::chrono::seconds(60); delay *= 2) one_run(delay);
  EXPECT_GT(finished, 0) << "no build ran to its end even given a minute";
  EXPECT_LT(finished, run) << "no build was interrupted";
}

// A filesystem with room for one build and a little more: a tmpfs where the
// test may mount one (as root with the right to), else none.
struct SmallFilesystem {
  std::string dir;
  bool mounted = false;
  SmallFilesystem(const std::string& at, const char* size) : dir(at) {
    mkdir(dir.c_str(), 0755);
    mounted = mount("velkaro-test", dir.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
  }
  ~SmallFilesystem() {
    if (mounted) umount2(dir.c_str(), MNT_DETACH);
  }
};

TEST(MkImage, BuildThatRunsOutOfSpaceLeavesTheOldBuild) {
  ScratchDir d;
  imagetest::write_file(d.path("old.bin"), small_kernel(5));
  imagetest::write_file(d.path("new.bin"), imagetest::kernel_like(256 << 10, 6));
  {
    // Where a tmpfs can be mounted: OUT on a filesystem that holds the old
    // build and too little for the new one beside it.
    SmallFilesystem fs(d.path("small"), "200k");
    if (fs.mounted) {
      const std::string out = fs.dir + "/out";
      ASSERT_EQ(mkimage({"--kernel", d.path("old.bin"), "--out", out}).status, 0);
      const auto old_build = snapshot(out);
      const auto r = mkimage({"--kernel", d.path("new.bin"), "--out", out});
      EXPECT_NE(r.status, 0) << "the new build fitted: make the filesystem smaller";
      EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
      EXPECT_TRUE(snapshot(out) == old_build) << "OUT changed";
    }
  }
  // Everywhere: every file the build writes is limited to 40 KiB, as on a
  // nearly full filesystem; the linked loader alone is larger.
  const std::string out = d.path("out");
  ASSERT_EQ(mkimage({"--kernel", d.path("old.bin"), "--out", out}).status, 0);
  const auto old_build = snapshot(out);
  const auto r = imagetest::run("bash", {"-c", "ulimit -f 40 && exec bash \"$0\" --kernel \"$1\" --out \"$2\"",
                                         MKIMAGE, d.path("new.bin"), out});
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(snapshot(out) == old_build) << "OUT changed";
}

}  // namespace
