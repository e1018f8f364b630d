#include "tools/file_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

ReadResult read_whole_file(const std::string& path, uint64_t max_len) {
  ReadResult r;
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    r.error = std::strerror(errno);
    return r;
  }
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > max_len) {
    // Refused on its length alone: no need to read a file that is too big.
    r.too_long = true;
    r.len = static_cast<uint64_t>(st.st_size);
    ::close(fd);
    return r;
  }
  // Pipes and other special files have no length up front: read until the
  // end or one byte past the limit.
  uint8_t chunk[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      r.error = std::strerror(errno);
      ::close(fd);
      return r;
    }
    if (n == 0) break;
    r.bytes.insert(r.bytes.end(), chunk, chunk + n);
    if (r.bytes.size() > max_len) {
      r.too_long = true;
      // Count the rest so that the message can give the real length.
      uint64_t total = r.bytes.size();
      while ((n = ::read(fd, chunk, sizeof chunk)) > 0) total += static_cast<uint64_t>(n);
      r.len = total;
      r.bytes.clear();
      ::close(fd);
      return r;
    }
  }
  ::close(fd);
  r.len = r.bytes.size();
  r.ok = true;
  return r;
}

bool write_file_atomically(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) {
  const std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = std::strerror(errno);
      ::close(fd);
      ::unlink(tmp.c_str());
      return false;
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0 || std::rename(tmp.c_str(), path.c_str()) != 0) {
    error = std::strerror(errno);
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

std::string hex32(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}
