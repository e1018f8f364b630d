#include "tools/file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* file_kind(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a plain file";
}

}  // namespace

ReadResult read_regular_file(const std::string& path, uint64_t max_len) {
  ReadResult r;
  // O_NONBLOCK: opening a FIFO without a writer would otherwise wait for
  // one. It is cleared again once the file is known to be regular.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    r.status = ReadResult::OpenFailed;
    r.error = std::strerror(errno);
    return r;
  }
  auto finish = [&](ReadResult::Status s, const std::string& error = {}) {
    r.status = s;
    r.error = error;
    if (s != ReadResult::Ok) r.bytes.clear();
    ::close(fd);
    return r;
  };
  struct stat st;
  if (::fstat(fd, &st) != 0) return finish(ReadResult::ReadFailed, std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return finish(ReadResult::NotRegular, file_kind(st.st_mode));
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    return finish(ReadResult::ReadFailed, std::strerror(errno));

  r.len = static_cast<uint64_t>(st.st_size);
  if (r.len > max_len) return finish(ReadResult::TooLong);  // refused on its length alone

  // The length may still change under us (or be 0 for a file the kernel
  // makes up on reading), so read until the end, but never past one byte
  // more than the limit.
  r.bytes.resize(static_cast<size_t>(r.len) + 1);
  uint64_t have = 0;
  for (;;) {
    if (have == r.bytes.size()) {
      if (have > max_len) break;
      r.bytes.resize(static_cast<size_t>(std::min<uint64_t>(max_len + 1, have + (have >> 1) + 65536)));
    }
    const ssize_t n = ::read(fd, r.bytes.data() + have, r.bytes.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return finish(ReadResult::ReadFailed, std::strerror(errno));
    }
    if (n == 0) break;
    have += static_cast<uint64_t>(n);
  }
  if (have > max_len) {
    r.len = have;
    r.len_exact = false;
    return finish(ReadResult::TooLong);
  }
  r.bytes.resize(static_cast<size_t>(have));
  r.len = have;
  return finish(ReadResult::Ok);
}

std::string read_failure_text(const std::string& path, const ReadResult& r) {
  switch (r.status) {
    case ReadResult::OpenFailed: return "cannot open " + path + ": " + r.error;
    case ReadResult::NotRegular: return path + " is " + r.error + ", not a regular file";
    case ReadResult::ReadFailed: return "cannot read " + path + ": " + r.error;
    default: return path + ": unexpected read result";
  }
}

bool write_file_atomically(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) {
  // The temporary name is unique (two builds writing the same output do not
  // share it) and sits in the destination's directory, so that the rename
  // stays within one file system and replaces the destination in one step.
  std::string tmpl = path + ".tmp-XXXXXX";
  const int fd = ::mkostemp(&tmpl[0], O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  auto fail = [&](int err) {
    ::close(fd);
    ::unlink(tmpl.c_str());
    error = std::strerror(err);
    return false;
  };
  // mkostemp creates the file 0600; an output gets the mode a plain
  // creation would have given it.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(fd, 0666 & ~mask) != 0) return fail(errno);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<size_t>(n);
  }
  // On disk before the rename: a crash must not leave a complete-looking
  // name over missing data.
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmpl.c_str());
    error = std::strerror(err);
    return false;
  }
  if (std::rename(tmpl.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmpl.c_str());
    error = std::strerror(err);
    return false;
  }
  return true;
}

std::string hex32(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}
