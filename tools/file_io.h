// File helpers shared by the image tools: every output is written to
// OUTPUT.tmp and renamed into place only when it is complete, so a failed
// run never leaves a partial or stale-looking output behind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Reads the whole file. A file longer than `max_len` is refused (`too_long`,
// with its length in `len`); a regular file is refused on its length alone,
// without being read.
struct ReadResult {
  bool ok = false;
  bool too_long = false;
  uint64_t len = 0;        // file length, also when it was too long
  std::string error;       // strerror text when the file could not be read
  std::vector<uint8_t> bytes;
};
ReadResult read_whole_file(const std::string& path, uint64_t max_len);

// Writes `bytes` to `path` through `path`.tmp; on failure removes the
// temporary file and returns the strerror text.
bool write_file_atomically(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error);

// "0x017A0000": how the tools print addresses and limits.
std::string hex32(uint32_t v);
