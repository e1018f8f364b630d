// Helpers for the image tool tests: scratch directories, files, running the
// tools, and two independent LZMA-alone decoders (liblzma and the SDK's).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/file_io.h"  // hex32: addresses as the image tools print them

namespace imagetest {

// A fresh directory under the test temp dir, removed with its contents.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  const std::string& dir() const { return dir_; }
  // Names of the entries in the directory, sorted.
  std::vector<std::string> entries() const;

 private:
  std::string dir_;
};

std::vector<uint8_t> read_file(const std::string& path);
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);
bool file_exists(const std::string& path);
// A file of `len` bytes with no data blocks: reading it yields zeros.
void make_sparse_file(const std::string& path, uint64_t len);
void make_fifo(const std::string& path);
// The kernel's size limit as the tools state it: "24772608 bytes (0x017A0000)".
std::string kernel_room_text();
// `s` quoted for /bin/sh.
std::string quote(const std::string& s);

struct RunResult {
  int status = -1;     // exit status, or -1 if the program did not exit normally
  std::string out;     // stdout
  std::string err;     // stderr
};

// Inputs a tool must refuse before it reads them (or on their length alone).
enum class BadInput { Missing, Directory, Fifo, Device, Sparse };
struct InputRefusal {
  const char* what;
  BadInput kind;
  uint64_t size;        // Sparse: the file's length
  std::string message;  // after the tool's prefix; '@' stands for the input's path
};
// Runs `tool INPUT OUTPUT` in a fresh directory for each case, with and
// without an earlier output there: each must exit 1 with the one line
// `prefix + message`, write nothing (not even a temporary file) and leave the
// earlier output as it was. The input is named `input_name` (the device is
// /dev/zero); `timeout` turns a tool that blocks on the FIFO into a failure.
void expect_input_refusals(const std::string& tool, const std::string& prefix, const std::string& input_name,
                           const std::string& output_name, const std::vector<InputRefusal>& cases);
// Runs `program` with `args`, each quoted for the shell.
RunResult run(const std::string& program, const std::vector<std::string>& args);

// Deterministic data that looks like a kernel to the compressor: repeated
// code-like words with variation, text and some noise.
std::vector<uint8_t> kernel_like(size_t len, uint32_t seed);

// liblzma's lzma_alone_decoder over a whole stream; ok only if it reached
// the end of the stream cleanly and used all the input.
struct Decoded {
  bool ok = false;
  std::string error;
  std::vector<uint8_t> out;
};
Decoded liblzma_decode(const std::vector<uint8_t>& stream);

// The LZMA SDK decoder, told the size from the header and asked to finish
// there. Also reports whether the data ended with an end marker and how much
// of the coded data it used. Handles every lc/lp/pb (liblzma stops at lc + lp 4).
struct SdkDecoded {
  bool ok = false;
  bool end_marker = false;
  size_t coded_used = 0;
  std::vector<uint8_t> out;
};
SdkDecoded sdk_decode(const std::vector<uint8_t>& stream);

uint32_t le32(const std::vector<uint8_t>& b, size_t at);
uint64_t le64(const std::vector<uint8_t>& b, size_t at);

}  // namespace imagetest
