#include "tests/image/image_test_support.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <gtest/gtest.h>

#include "boot/memory_map.h"
#include "tools/file_io.h"
#include <lzma.h>
#include <lzma/LzmaDec.h>

namespace imagetest {

ScratchDir::ScratchDir() {
  std::string tmpl = ::testing::TempDir() + "velkaro-image-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp " + tmpl);
  dir_ = buf.data();
}

ScratchDir::~ScratchDir() {
  for (const auto& e : entries()) std::remove(path(e).c_str());  // files, FIFOs and empty directories
  ::rmdir(dir_.c_str());
}

std::vector<std::string> ScratchDir::entries() const {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir_.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

bool file_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

void make_sparse_file(const std::string& path, uint64_t len) {
  write_file(path, {});
  if (::truncate(path.c_str(), static_cast<off_t>(len)) != 0) throw std::runtime_error("truncate " + path);
}

void make_fifo(const std::string& path) {
  if (::mkfifo(path.c_str(), 0644) != 0) throw std::runtime_error("mkfifo " + path);
}

void expect_input_refusals(const std::string& tool, const std::string& prefix, const std::string& input_name,
                           const std::string& output_name, const std::vector<InputRefusal>& cases) {
  const std::vector<uint8_t> old_output = {'o', 'l', 'd'};
  for (const InputRefusal& c : cases) {
    for (bool had_output : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (had_output ? ", over an earlier output" : ""));
      ScratchDir dir;
      std::string in = dir.path(input_name);
      const std::string out = dir.path(output_name);
      std::vector<std::string> entries;
      switch (c.kind) {
        case BadInput::Missing: break;
        case BadInput::Directory: ASSERT_EQ(::mkdir(in.c_str(), 0755), 0); break;
        case BadInput::Fifo: make_fifo(in); break;
        case BadInput::Device: in = "/dev/zero"; break;
        case BadInput::Sparse: make_sparse_file(in, c.size); break;
      }
      if (c.kind != BadInput::Missing && c.kind != BadInput::Device) entries.push_back(input_name);
      if (had_output) {
        write_file(out, old_output);
        entries.push_back(output_name);
      }
      std::sort(entries.begin(), entries.end());
      const RunResult r = run("timeout", {"60", tool, in, out});
      std::string message = c.message;
      message.replace(message.find('@'), 1, in);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, prefix + message + "\n");
      EXPECT_EQ(dir.entries(), entries);
      if (had_output) EXPECT_EQ(read_file(out), old_output);
    }
  }
}

std::string kernel_room_text() {
  return std::to_string(KERNEL_SIZE_MAX) + " bytes (" + hex32(KERNEL_SIZE_MAX) + ")";
}

std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

namespace {

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace

RunResult run(const std::string& program, const std::vector<std::string>& args) {
  ScratchDir io;
  std::string cmd = quote(program);
  for (const auto& a : args) cmd += " " + quote(a);
  cmd += " >" + quote(io.path("out")) + " 2>" + quote(io.path("err")) + " </dev/null";
  int raw = std::system(cmd.c_str());
  RunResult r;
  r.status = (raw != -1 && WIFEXITED(raw)) ? WEXITSTATUS(raw) : -1;
  r.out = slurp(io.path("out"));
  r.err = slurp(io.path("err"));
  return r;
}

std::vector<uint8_t> kernel_like(size_t len, uint32_t seed) {
  std::vector<uint8_t> v;
  v.reserve(len);
  uint32_t x = seed * 2654435761u + 1;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  static const char text[] = "Linux version 2.6.31 (builder) #1 Tue\n\0mtdparts=spi0.0:256k(u-boot)ro,\0";
  while (v.size() < len) {
    uint32_t r = next();
    if (r % 8 == 0) {  // a run of text
      for (char c : text) v.push_back(static_cast<uint8_t>(c));
    } else if (r % 8 == 1) {  // noise
      for (int i = 0; i < 16; i++) v.push_back(static_cast<uint8_t>(next()));
    } else {  // an instruction-like big-endian word from a small set of opcodes
      static const uint32_t ops[] = {0x27bdffe0, 0xafbf001c, 0x8fbf001c, 0x03e00008, 0x00000000, 0x24020001};
      uint32_t w = ops[r % 6] ^ ((r >> 8) & 0x1f);
      for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<uint8_t>(w >> s));
    }
  }
  v.resize(len);
  return v;
}

Decoded liblzma_decode(const std::vector<uint8_t>& stream) {
  Decoded d;
  lzma_stream strm = LZMA_STREAM_INIT;
  if (lzma_alone_decoder(&strm, UINT64_MAX) != LZMA_OK) {
    d.error = "lzma_alone_decoder failed";
    return d;
  }
  strm.next_in = stream.data();
  strm.avail_in = stream.size();
  std::vector<uint8_t> buf(1 << 16);
  lzma_ret ret;
  do {
    strm.next_out = buf.data();
    strm.avail_out = buf.size();
    ret = lzma_code(&strm, LZMA_FINISH);
    d.out.insert(d.out.end(), buf.data(), strm.next_out);
  } while (ret == LZMA_OK);
  if (ret != LZMA_STREAM_END)
    d.error = "lzma_code returned " + std::to_string(ret);
  else if (strm.avail_in != 0)
    d.error = std::to_string(strm.avail_in) + " bytes left behind the end of the stream";
  else
    d.ok = true;
  lzma_end(&strm);
  return d;
}

namespace {
void* sdk_alloc(void*, size_t size) { return std::malloc(size); }
void sdk_free(void*, void* p) { std::free(p); }
ISzAlloc g_sdk_alloc = {sdk_alloc, sdk_free};
}  // namespace

SdkDecoded sdk_decode(const std::vector<uint8_t>& stream) {
  SdkDecoded d;
  if (stream.size() < 13) return d;
  uint64_t size = le64(stream, 5);
  if (size > (1u << 30)) return d;
  d.out.resize(static_cast<size_t>(size));
  SizeT out_len = d.out.size();
  SizeT in_len = stream.size() - 13;
  ELzmaStatus status;
  SRes res = LzmaDecode(d.out.data(), &out_len, stream.data() + 13, &in_len, stream.data(), LZMA_PROPS_SIZE,
                        LZMA_FINISH_END, &status, &g_sdk_alloc);
  d.coded_used = in_len;
  d.end_marker = status == LZMA_STATUS_FINISHED_WITH_MARK;
  d.ok = res == SZ_OK && out_len == size &&
         (status == LZMA_STATUS_FINISHED_WITH_MARK || status == LZMA_STATUS_MAYBE_FINISHED_WITHOUT_MARK);
  return d;
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; i--) v = (v << 8) | b.at(at + i);
  return v;
}

uint64_t le64(const std::vector<uint8_t>& b, size_t at) {
  return le32(b, at) | (static_cast<uint64_t>(le32(b, at + 4)) << 32);
}

}  // namespace imagetest
