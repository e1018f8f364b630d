// File helpers shared by the image tools.
//
// Inputs must be regular files: a device such as /dev/zero or a FIFO has no
// length up front and could be read forever (or block the build), so it is
// refused before a byte is read, and no more than the limit plus one byte is
// ever read. Outputs are written to a temporary file beside the destination
// and renamed over it only when they are complete and on disk, so a failed
// run leaves the destination as it was: whole new output or nothing new.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ReadResult {
  enum Status {
    Ok,
    OpenFailed,  // could not be opened: `error` is the strerror text
    NotRegular,  // not a regular file: `error` names what it is ("a directory")
    TooLong,     // longer than the limit: see `len` and `len_exact`
    ReadFailed,  // a read failed: `error` is the strerror text
  };
  Status status = OpenFailed;
  uint64_t len = 0;        // the file's length; for TooLong and !len_exact, a lower bound
  bool len_exact = true;   // false when the file grew past the limit while it was read
  std::string error;
  std::vector<uint8_t> bytes;  // the contents, when Ok
};

// Reads the regular file at `path` whole if it holds at most `max_len`
// bytes. A file whose length already exceeds the limit is refused on its
// length alone, without being read.
ReadResult read_regular_file(const std::string& path, uint64_t max_len);

// The one-line reason for OpenFailed, NotRegular and ReadFailed, without the
// program's name: "cannot open PATH: No such file or directory",
// "PATH is a directory, not a regular file", "cannot read PATH: ...".
std::string read_failure_text(const std::string& path, const ReadResult& r);

// Writes `bytes` to `path` through a temporary file in the same directory,
// flushed to disk and then renamed into place. On failure the temporary file
// is removed, `path` is untouched, and `error` is the strerror text.
bool write_file_atomically(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error);

// "0x017A0000": how the tools print addresses and limits.
std::string hex32(uint32_t v);
