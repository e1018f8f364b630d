// The loader's console texts as the tests expect them, and the way they
// reach the line. Shared by the boot tests and the bad-input campaign.
#pragma once
#include <cstdio>
#include <string>

#include "boot/memory_map.h"

namespace testimg {

// The console as it reaches the line: every LF followed by a CR.
inline std::string on_line(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '\n') out += '\r';
  }
  return out;
}

inline const std::string BANNER = "\n\nVelkaro kernel loader for AR7XXX/AR9XXX\n";
inline const std::string NOTICE =
    "Unpacks the LZMA-compressed kernel behind it and starts it with the boot arguments.\n";
inline const std::string PROGRESS = "Decompressing kernel... ";
// The kernel's entry, as the loader prints it: eight lower-case hex digits.
inline std::string entry_hex(uint32_t entry) {
  char b[9];
  std::snprintf(b, sizeof b, "%08x", unsigned(entry));
  return b;
}
inline const std::string GOOD_END = "done!\nStarting kernel at " + entry_hex(KERNEL_LOAD_ADDR) + "...\n\n";
inline const std::string DATA_ERROR = "failed, data error!\n";
inline const std::string BAD_PROPERTIES = "Incorrect LZMA stream properties!\n";
inline const std::string NO_RAM = "LZMA stream properties need more RAM than this board has!\n";
inline const std::string HALTED = "\nSystem halted!\n";

}  // namespace testimg
