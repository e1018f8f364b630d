/*
 * Builds boot images for the tests by running tools/mkimage.sh and keeps them on disk, so that
 * later tests and test processes can reuse them. For each image name build_image() takes a file
 * lock, compares the stored input and a stamp of the command and tool checksums with what it would
 * use now, and runs the script only when they differ. The stamp is written last and only after
 * success, so it vouches for a finished build. The other functions read and write files and supply
 * input data for the images.
 */
#include "tests/support/image_builder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testimg {

namespace {
// Does not escape anything, so the string must contain no single quote itself.
std::string quote(const std::string& s) { return "'" + s + "'"; }

// The pipe is read to its end before pclose() waits for the command; a command with much output
// would otherwise block on a full pipe.
std::string run(const std::string& cmd, int* status) {
  std::string out;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) throw std::runtime_error("cannot run " + cmd);
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = pclose(p);
  *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}
}  // namespace

// Throws if the file cannot be opened, so callers that can do without it ask file_exists() first.
std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

bool file_exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

BuiltImage build_image(const std::vector<uint8_t>& input, const std::string& name,
                       const ImageOptions& o) {
  BuiltImage img;
  const std::string root = std::string(VELKARO_BUILD_DIR) + "/test-images";
  const std::string base = root + "/" + name;
  img.dir = base + "/out";
  int status;
  run("mkdir -p " + quote(root), &status);

  // Every test case runs in a process of its own, several at once: the
  // cases that share an image take turns, and the first one builds it.
  const int lock = open((base + ".lock").c_str(), O_CREAT | O_RDWR, 0644);
  if (lock < 0 || flock(lock, LOCK_EX) != 0) throw std::runtime_error("cannot lock " + base);
  // Closing the descriptor gives up the lock, so each return and each exception below releases it.
  struct Unlock {
    int fd;
    ~Unlock() { close(fd); }
  } unlock{lock};

  const std::string in = base + (o.raw_payload ? "/payload.in" : "/kernel.bin");
  const std::string cmd =
      "bash " + quote(std::string(VELKARO_SOURCE_DIR) + "/tools/mkimage.sh") +
      (o.raw_payload ? " --payload " : " --kernel ") + quote(in) + " --out " + quote(img.dir) +
      " --ram-size " + std::to_string(o.ram_size) + " --lc " + std::to_string(o.lc) + " --lp " +
      std::to_string(o.lp) + " --pb " + std::to_string(o.pb) + " --dict " + std::to_string(o.dict);
  // An earlier build counts only if it came from the same command and the
  // same loader objects, linker script (as preprocessed by `make target`) and
  // tools.
  const std::string src = VELKARO_SOURCE_DIR, bld = VELKARO_BUILD_DIR;
  // By content: a loader rebuilt within the same second at the same size
  // must not reuse an image of the old one.
  const char* other_loader = std::getenv("VELKARO_LOADER_A");  // as mkimage.sh takes it
  const std::string loader_a = other_loader ? other_loader : bld + "/target/loader.a";
  const std::string loader_ld = loader_a.substr(0, loader_a.rfind('/')) + "/loader.ld";
  const std::string inputs = run("md5sum " + quote(loader_a) + " " + quote(loader_ld) + " " +
                                     quote(src + "/tools/mkimage.sh") + " " +
                                     quote(bld + "/bin/lzma_pack") + " " + quote(bld + "/bin/mkbootelf"),
                                 &status);
  const std::string recipe = cmd + "\n" + inputs;
  // Lies inside the directory that a rebuild deletes, so an old stamp goes together with the image
  // it describes.
  const std::string stamp = base + "/built-with";
  // The existence checks come first because read_file() would throw on a name that has not been
  // built yet.
  if (file_exists(stamp) && file_exists(in) && read_file(in) == input &&
      read_file(stamp) == std::vector<uint8_t>(recipe.begin(), recipe.end())) {
    img.ok = true;
    img.output = "(built earlier)";
    return img;
  }

  run("rm -rf " + quote(base) + " && mkdir -p " + quote(base), &status);
  write_file(in, input);
  img.output = run(cmd, &status);
  // A failed script is reported through `ok` and `output`, not by an exception. No stamp is
  // written then, so the next call tries again.
  img.ok = status == 0;
  if (img.ok) write_file(stamp, std::vector<uint8_t>(recipe.begin(), recipe.end()));
  return img;
}

// Joins four MIPS libraries into a large input of real machine code. They must be installed on the
// host, or read_file() throws.
std::vector<uint8_t> realistic_kernel() {
  std::vector<uint8_t> k;
  for (const char* lib : {"libc.so.6", "libstdc++.so.6", "libm.so.6", "libgcc_s.so.1"}) {
    auto part = read_file(std::string("/usr/mips-linux-gnu/lib/") + lib);
    k.insert(k.end(), part.begin(), part.end());
  }
  return k;
}

std::vector<uint8_t> sample_kernel() {
  return read_file(std::string(VELKARO_SOURCE_DIR) + "/samples/build/kernel.bin");
}

// Gives the 13 bytes of an .lzma header: the properties byte, then dictionary size and unpacked
// size, low byte first. A dictionary of 0x800000 is stored as 00 00 80 00.
std::vector<uint8_t> lzma_header(uint8_t properties, uint32_t dict, uint64_t size) {
  std::vector<uint8_t> h{properties};
  for (int i = 0; i < 4; i++) h.push_back(uint8_t(dict >> (8 * i)));
  for (int i = 0; i < 8; i++) h.push_back(uint8_t(size >> (8 * i)));
  return h;
}

}  // namespace testimg
