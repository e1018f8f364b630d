// The command line of the host programs (lzma_pack, mkbootelf, campaign):
// GNU long options read by getopt_long, "--" ends the options, and every
// mistake is one line that names the option or argument and what was
// expected. Numbers are written one way everywhere: decimal, or hexadecimal
// after 0x.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

// Reads `text` as a number in [min, max]. Accepted: decimal digits without a
// leading 0 ("0" itself is fine) or "0x"/"0X" and hexadecimal digits. Refused:
// empty text, a sign, blanks, a leading 0 before decimal digits ("08",
// "033554432": C would read them as octal), exponents, trailing characters,
// and values outside [min, max] (overflow included). On refusal *error is a
// one-line message naming `option` and the text as given, e.g.
//   --lc '08' is not a number: a leading 0 would make it octal; write it in decimal or as 0x hexadecimal
//   --lc '9' is out of range: 0 to 8
bool parse_number(const std::string& option, const std::string& text, uint64_t min, uint64_t max, uint64_t* out,
                  std::string* error);

struct Option {
  const char* name;   // long name without the dashes: "lc" is --lc
  char short_name;    // 0: none
  const char* value;  // the value's form in messages ("N", "BYTES"); nullptr: a flag without a value
};

struct Given {
  size_t option;      // index into the option table
  std::string value;  // empty for a flag
};

struct Parsed {
  bool ok = false;
  std::string error;                  // one line, when !ok
  std::vector<Given> given;           // in command-line order
  std::vector<std::string> operands;  // the arguments that are not options, in order
};

// Parses argv[1..argc) against `options` with getopt_long (argv may be
// reordered; options may follow operands, and everything after "--" is an
// operand). Unknown, ambiguous or malformed options, a missing value and a
// value given to a flag are refused; `usage` (the one-line synopsis) is
// appended to the message of an unknown option so that it shows what is
// expected. Checking the operands and the values is left to the caller.
Parsed parse(int argc, char** argv, const std::vector<Option>& options, const std::string& usage);

}  // namespace cli
