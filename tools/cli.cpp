#include "tools/cli.h"

#include <getopt.h>

#include <cstdio>

namespace cli {

namespace {

// Control bytes in an argument would break the one-line message.
std::string shown(const std::string& text) {
  std::string s;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      s += buf;
    } else {
      s += static_cast<char>(c);
    }
  }
  return s;
}

int digit_value(char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (hex && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (hex && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// getopt_long returns this plus the table index for a long option, clear of
// every character a short option can be.
constexpr int kLongBase = 0x100;

}  // namespace

bool parse_number(const std::string& option, const std::string& text, uint64_t min, uint64_t max, uint64_t* out,
                  std::string* error) {
  auto refuse = [&](const std::string& why) {
    *error = option + " '" + shown(text) + "' " + why;
    return false;
  };
  const char* const form = "write it in decimal or as 0x hexadecimal";
  if (text.empty()) return refuse(std::string("is not a number: it is empty; ") + form);
  const bool hex = text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  if (digits.empty()) return refuse("is not a number: no digits after 0x");
  if (!hex && digits.size() > 1 && digits[0] == '0')
    return refuse(std::string("is not a number: a leading 0 would make it octal; ") + form);
  const unsigned base = hex ? 16 : 10;
  uint64_t v = 0;
  bool overflow = false;
  for (char c : digits) {
    const int d = digit_value(c, hex);
    if (d < 0) return refuse(std::string("is not a number: ") + form);
    if (v > (UINT64_MAX - static_cast<uint64_t>(d)) / base)
      overflow = true;  // keep going: a bad character further on is the better message
    else
      v = v * base + static_cast<uint64_t>(d);
  }
  if (overflow || v < min || v > max)
    return refuse("is out of range: " + std::to_string(min) + " to " + std::to_string(max));
  *out = v;
  return true;
}

Parsed parse(int argc, char** argv, const std::vector<Option>& options, const std::string& usage) {
  Parsed p;
  std::vector<struct option> longs;
  // The leading ':' makes a missing value come back as ':' (not '?'), and
  // opterr = 0 keeps getopt's own messages out: every message is ours.
  std::string shorts = ":";
  for (size_t i = 0; i < options.size(); i++) {
    const Option& o = options[i];
    longs.push_back({o.name, o.value ? required_argument : no_argument, nullptr, kLongBase + static_cast<int>(i)});
    if (o.short_name) {
      shorts += o.short_name;
      if (o.value) shorts += ':';
    }
  }
  longs.push_back({nullptr, 0, nullptr, 0});

  auto index_of = [&](int code) -> long {
    if (code >= kLongBase) return code - kLongBase;
    for (size_t i = 0; i < options.size(); i++)
      if (code != 0 && options[i].short_name == code) return static_cast<long>(i);
    return -1;
  };
  auto form = [&](size_t i) {
    std::string f = std::string("--") + options[i].name;
    if (options[i].value) f += std::string(" ") + options[i].value;
    return f;
  };

  opterr = 0;
  optind = 0;  // glibc: start afresh, also on a second parse in one process
  for (;;) {
    const int c = getopt_long(argc, argv, shorts.c_str(), longs.data(), nullptr);
    if (c == -1) break;
    if (c == ':') {
      const long i = index_of(optopt);
      p.error = i < 0 ? "an option needs a value" : "option --" + std::string(options[i].name) + " needs a value: " + form(i);
      return p;
    }
    if (c == '?') {
      const long i = index_of(optopt);
      if (optopt >= kLongBase && i >= 0) {
        p.error = "option --" + std::string(options[i].name) + " takes no value";
      } else if (optopt != 0) {
        p.error = "unknown option '-" + shown(std::string(1, static_cast<char>(optopt))) + "' (" + usage + ")";
      } else {
        // A long option: getopt_long has stepped past it.
        const std::string arg = optind >= 1 && optind <= argc ? argv[optind - 1] : "";
        const std::string name = arg.substr(0, arg.find('='));
        std::string matches;
        int count = 0;
        for (size_t k = 0; k < options.size(); k++) {
          if (name.size() > 2 && std::string(options[k].name).rfind(name.substr(2), 0) == 0) {
            matches += (count++ ? ", --" : "--") + std::string(options[k].name);
          }
        }
        if (count > 1)
          p.error = "ambiguous option '" + shown(name) + "': it could be " + matches;
        else
          p.error = "unknown option '" + shown(name) + "' (" + usage + ")";
      }
      return p;
    }
    const long i = index_of(c);
    if (i < 0) {
      p.error = "unknown option (" + usage + ")";
      return p;
    }
    p.given.push_back({static_cast<size_t>(i), optarg ? std::string(optarg) : std::string()});
  }
  for (int i = optind; i < argc; i++) p.operands.push_back(argv[i]);
  p.ok = true;
  return p;
}

}  // namespace cli
