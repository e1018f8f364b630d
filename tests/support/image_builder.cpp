#include "tests/support/image_builder.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testimg {

namespace {
std::string quote(const std::string& s) { return "'" + s + "'"; }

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
  const std::string base = std::string(VELKARO_BUILD_DIR) + "/test-images/" + name;
  img.dir = base + "/out";
  int status;
  run("rm -rf " + quote(base) + " && mkdir -p " + quote(base), &status);
  const std::string in = base + (o.raw_payload ? "/payload.in" : "/kernel.bin");
  write_file(in, input);
  std::string cmd = "bash " + quote(std::string(VELKARO_SOURCE_DIR) + "/tools/mkimage.sh") +
                    (o.raw_payload ? " --payload " : " --kernel ") + quote(in) + " --out " +
                    quote(img.dir) + " --ram-size " + std::to_string(o.ram_size) +
                    " --lc " + std::to_string(o.lc) + " --lp " + std::to_string(o.lp) +
                    " --pb " + std::to_string(o.pb) + " --dict " + std::to_string(o.dict);
  img.output = run(cmd, &status);
  img.ok = status == 0;
  return img;
}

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

std::vector<uint8_t> lzma_header(uint8_t properties, uint32_t dict, uint64_t size) {
  std::vector<uint8_t> h{properties};
  for (int i = 0; i < 4; i++) h.push_back(uint8_t(dict >> (8 * i)));
  for (int i = 0; i < 8; i++) h.push_back(uint8_t(size >> (8 * i)));
  return h;
}

}  // namespace testimg
