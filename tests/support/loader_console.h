// The loader's console texts as the tests expect them, and the way they
// reach the line. Shared by the boot tests and the bad-input campaign.
#pragma once
#include <string>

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
inline const std::string GOOD_END = "done!\nStarting kernel at 80060000...\n\n";
inline const std::string DATA_ERROR = "failed, data error!\n";
inline const std::string BAD_PROPERTIES = "Incorrect LZMA stream properties!\n";
inline const std::string NO_RAM = "LZMA stream properties need more RAM than this board has!\n";
inline const std::string HALTED = "\nSystem halted!\n";

}  // namespace testimg
