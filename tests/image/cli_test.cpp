// The command line shared by lzma_pack, mkbootelf and campaign: the one
// number syntax, the option parser, each program's refusals of bad options
// and arguments, --help, and "--" in front of paths that begin with '-'.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/image/boot_elf_check.h"
#include "tests/image/image_test_support.h"
#include "tools/cli.h"

using namespace imagetest;

namespace {

const char kForm[] = "write it in decimal or as 0x hexadecimal";

TEST(CliNumber, AcceptsDecimalAndHexadecimalOnly) {
  struct Case {
    std::string text;
    uint64_t min, max;
    bool ok;
    uint64_t value;       // when ok
    std::string message;  // when refused
  };
  const uint64_t all = UINT64_MAX;
  const std::string not_number = std::string("is not a number: ") + kForm;
  const std::string octal = std::string("is not a number: a leading 0 would make it octal; ") + kForm;
  const Case cases[] = {
      {"0", 0, all, true, 0, ""},
      {"7", 0, all, true, 7, ""},
      {"4096", 0, all, true, 4096, ""},
      {"0x1000", 0, all, true, 4096, ""},
      {"0X1f", 0, all, true, 31, ""},
      {"0x0", 0, all, true, 0, ""},
      {"0x0000010", 0, all, true, 16, ""},  // zeros after 0x are plain hexadecimal
      {"18446744073709551615", 0, all, true, UINT64_MAX, ""},
      {"0xFFFFFFFFFFFFFFFF", 0, all, true, UINT64_MAX, ""},
      {"8", 0, 8, true, 8, ""},
      {"4096", 4096, 4096, true, 4096, ""},
      // What C's strtoul(…, 0) would read as octal, or stop early on.
      {"08", 0, all, false, 0, "--x '08' " + octal},
      {"033554432", 0, all, false, 0, "--x '033554432' " + octal},
      {"00", 0, all, false, 0, "--x '00' " + octal},
      {"1e3", 0, all, false, 0, "--x '1e3' " + not_number},
      {"12abc", 0, all, false, 0, "--x '12abc' " + not_number},
      {"1.5", 0, all, false, 0, "--x '1.5' " + not_number},
      {"", 0, all, false, 0, std::string("--x '' is not a number: it is empty; ") + kForm},
      {"-1", 0, all, false, 0, "--x '-1' " + not_number},
      {"+1", 0, all, false, 0, "--x '+1' " + not_number},
      {" 1", 0, all, false, 0, "--x ' 1' " + not_number},
      {"1 ", 0, all, false, 0, "--x '1 ' " + not_number},
      {"0x", 0, all, false, 0, "--x '0x' is not a number: no digits after 0x"},
      {"0xg1", 0, all, false, 0, "--x '0xg1' " + not_number},
      {"1\n", 0, all, false, 0, "--x '1\\x0A' " + not_number},  // the message stays on one line
      {"18446744073709551616", 0, all, false, 0, "--x '18446744073709551616' is out of range: 0 to 18446744073709551615"},
      {"0x10000000000000000", 0, all, false, 0, "--x '0x10000000000000000' is out of range: 0 to 18446744073709551615"},
      {"99999999999999999999x", 0, all, false, 0, "--x '99999999999999999999x' " + not_number},
      {"9", 0, 8, false, 0, "--x '9' is out of range: 0 to 8"},
      {"4095", 4096, 1u << 30, false, 0, "--x '4095' is out of range: 4096 to 1073741824"},
      {"0x40000001", 4096, 1u << 30, false, 0, "--x '0x40000001' is out of range: 4096 to 1073741824"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.text + "'");
    uint64_t v = 12345;
    std::string error;
    const bool ok = cli::parse_number("--x", c.text, c.min, c.max, &v, &error);
    EXPECT_EQ(ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(v, c.value);
    } else {
      EXPECT_EQ(error, c.message);
      EXPECT_EQ(v, 12345u) << "a refused number must leave the setting alone";
    }
  }
}

TEST(CliParse, OptionsOperandsAndMistakes) {
  const std::vector<cli::Option> options = {
      {"lc", 0, "N"}, {"lp", 0, "N"}, {"dict", 0, "BYTES"}, {"help", 'h', nullptr}};
  const std::string usage = "usage: t [--lc N] [--lp N] [--dict BYTES] A B";
  struct Case {
    std::vector<std::string> args;
    std::string error;  // empty: parsed
    std::vector<std::pair<size_t, std::string>> given;
    std::vector<std::string> operands;
  };
  const Case cases[] = {
      {{"--lc", "3", "a", "b"}, "", {{0, "3"}}, {"a", "b"}},
      {{"--lc=3", "--dict=0x1000"}, "", {{0, "3"}, {2, "0x1000"}}, {}},
      {{"a", "--lp", "1", "b"}, "", {{1, "1"}}, {"a", "b"}},  // options may follow operands
      {{"--lc", "1", "--lc", "2"}, "", {{0, "1"}, {0, "2"}}, {}},
      {{"--lc", "-1"}, "", {{0, "-1"}}, {}},  // the value is the next argument, whatever it looks like
      {{"-h"}, "", {{3, ""}}, {}},
      {{"--di", "5"}, "", {{2, "5"}}, {}},  // a unique prefix is the option
      {{"--", "-a", "--lc", "-"}, "", {}, {"-a", "--lc", "-"}},
      {{"--lc", "1", "--", "--dict"}, "", {{0, "1"}}, {"--dict"}},
      {{"-"}, "", {}, {"-"}},
      {{"--lc"}, "option --lc needs a value: --lc N", {}, {}},
      {{"a", "--dict"}, "option --dict needs a value: --dict BYTES", {}, {}},
      {{"--l", "1"}, "ambiguous option '--l': it could be --lc, --lp", {}, {}},
      {{"--level", "9"}, "unknown option '--level' (" + usage + ")", {}, {}},
      {{"--level=9"}, "unknown option '--level' (" + usage + ")", {}, {}},
      {{"a", "-x"}, "unknown option '-x' (" + usage + ")", {}, {}},
      {{"--help=1"}, "option --help takes no value", {}, {}},
  };
  // Every case parses in this one process: the parser must start afresh.
  for (const Case& c : cases) {
    std::string what;
    for (const auto& a : c.args) what += a + " ";
    SCOPED_TRACE(what);
    std::vector<std::string> storage = {"t"};
    storage.insert(storage.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    const cli::Parsed p = cli::parse(static_cast<int>(storage.size()), argv.data(), options, usage);
    EXPECT_EQ(p.ok, c.error.empty());
    EXPECT_EQ(p.error, c.error);
    if (!p.ok) continue;
    std::vector<std::pair<size_t, std::string>> given;
    for (const auto& g : p.given) given.emplace_back(g.option, g.value);
    EXPECT_EQ(given, c.given);
    EXPECT_EQ(p.operands, c.operands);
  }
}

struct Refusal {
  std::vector<std::string> args;  // "@K"/"@O": paths in a scratch directory that are never created
  std::string message;            // after "program: "
};

// Each refusal: the exit status, exactly one line on stderr, nothing on
// stdout, and nothing created.
void expect_refusals(const std::string& program, const std::string& name, int status,
                     const std::vector<Refusal>& cases) {
  for (const Refusal& c : cases) {
    ScratchDir dir;
    std::vector<std::string> args;
    std::string what;
    for (std::string a : c.args) {
      if (a == "@K") a = dir.path("in.bin");
      if (a == "@O") a = dir.path("out.bin");
      args.push_back(a);
      what += a + " ";
    }
    SCOPED_TRACE(name + " " + what);
    const RunResult r = run(program, args);
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.err, name + ": " + c.message + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{});
  }
}

const char kLzmaPackUsage[] = "usage: lzma_pack [--lc N] [--lp N] [--pb N] [--dict BYTES] [--] KERNEL OUTPUT";
const char kMkbootelfUsage[] = "usage: mkbootelf [--] INPUT.bin OUTPUT.elf";

TEST(CliRefusals, LzmaPack) {
  const std::string octal = std::string("is not a number: a leading 0 would make it octal; ") + kForm;
  const std::string not_number = std::string("is not a number: ") + kForm;
  const std::string u = kLzmaPackUsage;
  expect_refusals(LZMA_PACK_BIN, "lzma_pack", 1,
                  {
                      {{"--lc", "08", "@K", "@O"}, "--lc '08' " + octal},
                      {{"--dict", "033554432", "@K", "@O"}, "--dict '033554432' " + octal},
                      {{"--dict", "1e3", "@K", "@O"}, "--dict '1e3' " + not_number},
                      {{"--lp=", "@K", "@O"}, std::string("--lp '' is not a number: it is empty; ") + kForm},
                      {{"--pb", "12abc", "@K", "@O"}, "--pb '12abc' " + not_number},
                      {{"--pb", "-1", "@K", "@O"}, "--pb '-1' " + not_number},
                      {{"--dict", "18446744073709551616", "@K", "@O"},
                       "--dict '18446744073709551616' is out of range: 4096 to 1073741824"},
                      // The ranges the encoder takes.
                      {{"--lc", "9", "@K", "@O"}, "--lc '9' is out of range: 0 to 8"},
                      {{"--lp", "5", "@K", "@O"}, "--lp '5' is out of range: 0 to 4"},
                      {{"--pb", "0x5", "@K", "@O"}, "--pb '0x5' is out of range: 0 to 4"},
                      {{"--dict", "4095", "@K", "@O"}, "--dict '4095' is out of range: 4096 to 1073741824"},
                      {{"--dict", "0x40000001", "@K", "@O"}, "--dict '0x40000001' is out of range: 4096 to 1073741824"},
                      // Options and operands.
                      {{"--level", "9", "@K", "@O"}, "unknown option '--level' (" + u + ")"},
                      {{"-x", "@K", "@O"}, "unknown option '-x' (" + u + ")"},
                      {{"--l", "1", "@K", "@O"}, "ambiguous option '--l': it could be --lc, --lp"},
                      {{"--help=yes"}, "option --help takes no value"},
                      {{"@K", "@O", "--dict"}, "option --dict needs a value: --dict BYTES"},
                      {{}, "missing KERNEL and OUTPUT (" + u + ")"},
                      {{"@K"}, "missing OUTPUT (" + u + ")"},
                      {{"@K", "@O", "extra"}, "unexpected argument 'extra' (" + u + ")"},
                  });
}

TEST(CliRefusals, Mkbootelf) {
  const std::string u = kMkbootelfUsage;
  expect_refusals(MKBOOTELF_BIN, "mkbootelf", 1,
                  {
                      {{"--force", "@K", "@O"}, "unknown option '--force' (" + u + ")"},
                      {{"-o", "@O", "@K"}, "unknown option '-o' (" + u + ")"},
                      {{"--help=1"}, "option --help takes no value"},
                      {{}, "missing INPUT.bin and OUTPUT.elf (" + u + ")"},
                      {{"@K"}, "missing OUTPUT.elf (" + u + ")"},
                      {{"@K", "@O", "extra"}, "unexpected argument 'extra' (" + u + ")"},
                  });
}

#ifdef CAMPAIGN_BIN
// Status 2, before any image is built or booted.
TEST(CliRefusals, Campaign) {
  const std::string octal = std::string("is not a number: a leading 0 would make it octal; ") + kForm;
  const std::string not_number = std::string("is not a number: ") + kForm;
  const std::string u = "usage: campaign [--runs N] [--seed S] [--jobs J] [--verbose]";
  expect_refusals(CAMPAIGN_BIN, "campaign", 2,
                  {
                      {{"--runs", "08"}, "--runs '08' " + octal},
                      {{"--seed", "033554432"}, "--seed '033554432' " + octal},
                      {{"--seed", "1e3"}, "--seed '1e3' " + not_number},
                      {{"--runs="}, std::string("--runs '' is not a number: it is empty; ") + kForm},
                      {{"--jobs", "12abc"}, "--jobs '12abc' " + not_number},
                      {{"--seed", "18446744073709551616"},
                       "--seed '18446744073709551616' is out of range: 0 to 18446744073709551615"},
                      {{"--jobs", "0"}, "--jobs '0' is out of range: 1 to 1024"},
                      {{"--jobs", "1025"}, "--jobs '1025' is out of range: 1 to 1024"},
                      {{"--seed"}, "option --seed needs a value: --seed S"},
                      {{"--verbose=1"}, "option --verbose takes no value"},
                      {{"--bogus"}, "unknown option '--bogus' (" + u + ")"},
                      {{"extra"}, "unexpected argument 'extra' (" + u + ")"},
                  });
}
#endif

// --help (and -h) print to stdout, exit 0, and state every option with its
// default and the exit status, even with other arguments around.
TEST(CliHelp, PrintsOptionsDefaultsAndExitStatusOnStdout) {
  struct Case {
    std::string program, name;
    std::vector<std::string> mentions;
  };
  std::vector<Case> cases = {
      {LZMA_PACK_BIN,
       "lzma_pack",
       {kLzmaPackUsage, "--lc N", "0 to 8 (default 1)", "--lp N", "0 to 4 (default 2)", "--pb N",
        "--dict BYTES", "4096 to 1073741824 (default 8388608", "-h, --help", "\n  --  ", "0x", "Exit status: 0",
        "; 1 when nothing was written"}},
      {MKBOOTELF_BIN, "mkbootelf", {kMkbootelfUsage, "-h, --help", "\n  --  ", "Exit status: 0", "; 1 when"}},
#ifdef CAMPAIGN_BIN
      {CAMPAIGN_BIN,
       "campaign",
       {"usage: campaign", "--runs N", "(default 100)", "--seed S", "(default 1)", "--jobs J", "1 to 1024",
        "(default: the number of cores", "-v, --verbose", "Exit status: 0", "; 1 when", "; 2 for"}},
#endif
  };
  for (const Case& c : cases) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"-h"}, {"--help", "a", "b"}, {"a", "--help"}}) {
      SCOPED_TRACE(c.name + " " + args[0] + " (" + std::to_string(args.size()) + " arguments)");
      const RunResult r = run(c.program, args);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.out.rfind(std::string("usage: ") + c.name + " ", 0), 0u) << r.out;
      for (const std::string& m : c.mentions) EXPECT_NE(r.out.find(m), std::string::npos) << "'" << m << "' in\n" << r.out;
    }
  }
}

// Paths beginning with '-' after "--", in the form mkimage.sh calls the
// tools; without "--" the same path is an unknown option.
TEST(CliDoubleDash, EndsTheOptionsSoThatADashPathIsAPath) {
  ScratchDir dir;
  const std::vector<uint8_t> kernel = kernel_like(20000, 9);
  write_file(dir.path("-kernel.bin"), kernel);
  auto in_dir = [&](const std::string& program, const std::string& args) {
    return run("/bin/sh", {"-c", "cd " + quote(dir.dir()) + " && exec " + quote(program) + " " + args});
  };

  RunResult r = in_dir(LZMA_PACK_BIN, "--lc 1 --lp 2 --pb 2 --dict 8388608 -- -kernel.bin -payload.lzma");
  ASSERT_EQ(r.status, 0) << r.err;
  const SdkDecoded d = sdk_decode(read_file(dir.path("-payload.lzma")));
  EXPECT_TRUE(d.ok);
  EXPECT_TRUE(d.out == kernel);

  r = in_dir(MKBOOTELF_BIN, "-- -kernel.bin -loader.elf");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto bad = check_boot_elf(read_file(dir.path("-loader.elf")), kernel);
  EXPECT_TRUE(bad.empty()) << boot_elf_mismatches_text(bad);

  r = in_dir(LZMA_PACK_BIN, "-kernel.bin other.lzma");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, std::string("lzma_pack: unknown option '-k' (") + kLzmaPackUsage + ")\n");
  r = in_dir(MKBOOTELF_BIN, "-kernel.bin other.elf");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, std::string("mkbootelf: unknown option '-k' (") + kMkbootelfUsage + ")\n");
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"-kernel.bin", "-loader.elf", "-payload.lzma"}));
}

}  // namespace
