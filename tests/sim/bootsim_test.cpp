// bootsim as its users meet it: the help, the refusal of bad command lines
// and unusable files (one line naming the option or file and the reason, a
// non-zero exit, nothing on standard output), the symbols file it picks for
// an image, and the JSON that carries all that the text summary says.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "boot/memory_map.h"
#include "sim/board.h"
#include "sim/firmware.h"
#include "tests/sim/elf_writer.h"
#include "tests/sim/mips_asm.h"
#include "tests/support/image_builder.h"

namespace {

// exit keeps -1 unless a run ended in a normal exit, so a value that was never filled in cannot
// pass for one of bootsim's own statuses.
struct Ran {
  int exit = -1;
  std::string out, err;
};

// read_file() throws when the file cannot be opened, so an absent output file fails the test
// instead of reading as empty output.
std::string slurp(const std::string& path) {
  std::vector<uint8_t> b = testimg::read_file(path);
  return std::string(b.begin(), b.end());
}

// std::system() hands the command to a shell, so each argument is wrapped in single quotes. A
// quote inside closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'. An
// empty string becomes '' and so stays an argument, which the number tests rely on.
std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

class Bootsim : public ::testing::Test {
 protected:
  // The process id keeps test processes that run at the same time out of each other's directory.
  // Tests within one process run one after another and can reuse the name, since TearDown removes
  // the directory.
  std::string dir_ = ::testing::TempDir() + "bootsim_test_" + std::to_string(::getpid());
  void SetUp() override { ASSERT_EQ(std::system(("mkdir -p " + quote(dir_)).c_str()), 0); }
  void TearDown() override { std::system(("rm -rf " + quote(dir_)).c_str()); }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // Both streams go to the files "out" and "err" in the scratch directory, which the next run
  // overwrites. The texts are copied into Ran, so a test can hold the results of two runs and
  // compare them. A test must not use those two names for its own inputs.
  Ran run(const std::vector<std::string>& args) const {
    std::string cmd = quote(BOOTSIM);
    for (const auto& a : args) cmd += " " + quote(a);
    cmd += " >" + quote(path("out")) + " 2>" + quote(path("err"));
    const int rc = std::system(cmd.c_str());
    Ran r;
    // std::system() returns a wait status, not the exit code: an exit with 2 has to be taken out
    // of it with WEXITSTATUS, and only after WIFEXITED has confirmed a normal exit.
    r.exit = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = slurp(path("out"));
    r.err = slurp(path("err"));
    return r;
  }

  // A program that halts at once at KERNEL_LOAD_ADDR, as an ELF file whose
  // one function is `fn`.
  std::vector<uint8_t> halting_elf(const std::string& fn) const {
    // The size of 8 covers the branch and the nop in its delay slot. Load address, entry point and
    // symbol value are the same, so the stop is reported inside `fn`.
    return elfw::build(KERNEL_LOAD_ADDR, asm_::bytes({asm_::halt(), asm_::nop()}), KERNEL_LOAD_ADDR,
                       {{fn, KERNEL_LOAD_ADDR, 8}});
  }
};

TEST_F(Bootsim, HelpGoesToStandardOutputAndExitsZero) {
  for (const char* flag : {"--help", "-h"}) {
    SCOPED_TRACE(flag);
    const Ran r = run({flag});
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.err, "");
    for (const char* want : {"--load-addr", "--ram-size", "--args", "--status", "--config", "--uart-busy",
                             "--stop-at", "--budget", "--symbols", "--stop-on-incoherent", "--run-kernel",
                             "--json", "--quiet", "Exit status", "0x hexadecimal"})
      EXPECT_NE(r.out.find(want), std::string::npos) << "the help tells " << want << "\n" << r.out;
    // The address is taken from the boot header and not spelled out here, so the help has to
    // follow KERNEL_LOAD_ADDR when that changes.
    EXPECT_NE(r.out.find("default " + sim::hex32(KERNEL_LOAD_ADDR)), std::string::npos) << r.out;
  }
}

TEST_F(Bootsim, BadInputIsRefusedWithOneLineNamingItAndWhy) {
  // This image is sound and would boot, so in the cases that name it once the refusal can come
  // only from the other arguments.
  const std::string image = path("loader.elf");
  elfw::save(image, halting_elf("main"));
  elfw::save(path("empty.bin"), {});
  std::vector<uint8_t> bogus = halting_elf("main");  // symbol entries of one byte: 16 times the symbols
  elfw::put32(bogus, elfw::section_header(bogus, elfw::SYMTAB) + offsetof(Elf32_Shdr, sh_entsize), 1);
  elfw::save(path("bogus.link.elf"), bogus);
  struct Case {
    std::vector<std::string> args;
    std::string says;  // within the one line on stderr
  };
  // The bogus symbols file is tried with and without --ram-size. Without it the RAM size is looked
  // up among the symbols; with it that lookup has no need of the file, and the refusal must be the
  // same all the same.
  const std::vector<Case> cases = {
      {{path("empty.bin")}, path("empty.bin") + ": empty file (0 bytes)"},
      {{path("missing.elf")}, "cannot open " + path("missing.elf") + ": No such file or directory"},
      {{dir_}, "cannot read " + dir_ + ": Is a directory"},
      {{"--symbols", path("missing.link.elf"), image},
       "cannot open " + path("missing.link.elf") + ": No such file or directory"},
      {{"--symbols", path("bogus.link.elf"), image},
       path("bogus.link.elf") + ": symbol table entry size 1, not 16"},
      {{"--symbols", path("bogus.link.elf"), "--ram-size", std::to_string(RAM_SIZE_DEFAULT), image},
       path("bogus.link.elf") + ": symbol table entry size 1, not 16"},
      {{"--args", "1,2,3", image}, "--args takes four values, got 3"},
      {{"--args", "1,2,3,4,5", image}, "--args takes four values, got 5"},
      {{"--args", "1,2,x,4", image}, "--args 'x' is not a number: write it in decimal or as 0x hexadecimal, in '1,2,x,4'"},
      {{"--budget", "4e9", image}, "--budget '4e9' is not a number: write it in decimal or as 0x hexadecimal"},
      {{"--budget", image}, "--budget '" + image + "' is not a number"},  // the image taken as the value
      {{"--load-addr", "0x", image}, "--load-addr '0x' is not a number: no digits after 0x"},
      {{"--load-addr", "0x100000000", image}, "--load-addr '0x100000000' is out of range: 0 to 4294967295"},
      {{"--status", "-1", image}, "--status '-1' is not a number"},
      {{"--ram-size", "1000", image}, "--ram-size takes a non-zero multiple of 4096"},
      {{"--uart-busy", "1,2,3", image}, "--uart-busy takes one or two values"},
      {{"--stop-at", "no_such_fn", image}, "--stop-at 'no_such_fn': no such symbol"},
      {{"--frobnicate", image}, "unknown option '--frobnicate'"},
      {{image, "--args"}, "--args needs a value: --args A0,A1,A2,A3"},
      {{image, image}, "one image only"},
      {{}, "no image given"},
  };
  // The joined arguments serve only as the trace printed on a failure; run() does its own quoting.
  for (const Case& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    const Ran r = run(c.args);
    // The halting image ends with status 2 when it does boot, so 1 tells a refusal from a boot
    // that went ahead.
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.out, "") << "nothing booted, nothing printed";
    // Position 0 means that the program's name opens the message. Together with the count of
    // newlines below, this leaves no room for a usage text or a second complaint.
    EXPECT_EQ(r.err.find("bootsim: "), 0u) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line: " << r.err;
  }
}

// Numbers on bootsim's command line follow the one rule of the project's
// tools (tools/cli.h): decimal without a leading 0, or 0x hexadecimal.
TEST_F(Bootsim, NumbersAreDecimalOrHexadecimalAndNothingElse) {
  const std::string image = path("loader.elf");
  elfw::save(image, halting_elf("main"));
  // Each value is passed as the second of the four --args and read back from the summary as
  // register a1. 0x1000 must therefore show the same register value as 4096, and the capital X in
  // 0X1f is accepted.
  const std::vector<std::pair<std::string, uint32_t>> good = {
      {"0", 0}, {"4096", 4096}, {"0x1000", 4096}, {"0X1f", 31}, {"0xffffffff", 0xffffffffu}};
  for (const auto& [s, v] : good) {
    SCOPED_TRACE(s);
    const Ran r = run({"--args", "0," + s + ",0,0", image});
    // An accepted command line does not give 0 here, because the image halts. Only the status for
    // a refusal is ruled out.
    EXPECT_NE(r.exit, 1) << r.err;
    EXPECT_NE(r.out.find("a1 " + sim::hex32(v)), std::string::npos) << r.out;
  }
  // 0x100000000 and 4294967296 are both 2^32, one more than a 32-bit address can hold. 010 and 08
  // are refused for their leading 0, so no value can be read as octal.
  for (const std::string s : {"", "0x", "-1", "+1", " 1", "1 ", "4e9", "1.0", "0x100000000", "4294967296", "010",
                              "08", "0b101", "12abc", "0xg"}) {
    SCOPED_TRACE("'" + s + "'");
    const Ran r = run({"--load-addr", s, image});
    EXPECT_EQ(r.exit, 1);
    // The check stops after "is " because the reasons differ: some values are not a number, others
    // are out of range. The value is quoted in the message, which makes blanks and the empty
    // string visible.
    EXPECT_EQ(r.err.find("bootsim: --load-addr '" + s + "' is "), 0u) << r.err;
  }
  // 18446744073709551616 is one more than the largest 64-bit unsigned value. A conversion that
  // wrapped round would turn it into 0 and accept it.
  const Ran big = run({"--budget", "18446744073709551616", image});
  EXPECT_EQ(big.exit, 1);
  EXPECT_NE(big.err.find("out of range"), std::string::npos) << "2^64 does not fit: " << big.err;
}

// This calls the function directly and touches no files, so it needs no fixture. Only a dot in the
// last path component starts an extension: dir.d/loader keeps its directory name whole, and the
// leading dot of .hidden belongs to the name.
TEST(BootsimSymbols, TheSymbolsFileIsTheImageNameWithItsLastExtensionReplaced) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"dir/loader.elf", "dir/loader.link.elf"},         {"dir/loader.bin", "dir/loader.link.elf"},
      {"dir/loader.old.elf", "dir/loader.old.link.elf"}, {"dir/loader", "dir/loader.link.elf"},
      {"dir.d/loader", "dir.d/loader.link.elf"},         {"loader.elf", "loader.link.elf"},
      {"dir/.hidden", "dir/.hidden.link.elf"},
  };
  for (const auto& [image, symbols] : cases) EXPECT_EQ(sim::symbols_beside(image), symbols) << image;
}

TEST_F(Bootsim, UsesTheSymbolsFileBesideTheImageOrTheOneGivenAndSaysWhich) {
  // Each candidate names the program's one function differently, so the
  // stop's symbol tells which file was read.
  elfw::save(path("loader.old.elf"), halting_elf("from_the_image"));
  elfw::save(path("loader.old.link.elf"), halting_elf("from_loader_old_link"));
  // This one is a decoy: it would be picked for loader.old.elf if the name were cut at its first
  // dot instead of its last.
  elfw::save(path("loader.link.elf"), halting_elf("from_loader_link"));
  elfw::save(path("other.elf"), halting_elf("from_other"));
  elfw::save(path("plain.elf"), halting_elf("from_plain_itself"));
  struct Case {
    std::vector<std::string> args;
    std::string symbols, fn;
  };
  // The cases cover the order of choice: the file beside the image wins over the image's own
  // symbols, --symbols wins over the file beside it, and the image itself serves when there is
  // neither.
  const std::vector<Case> cases = {
      {{path("loader.old.elf")}, path("loader.old.link.elf"), "from_loader_old_link"},
      {{"--symbols", path("other.elf"), path("loader.old.elf")}, path("other.elf"), "from_other"},
      {{path("plain.elf")}, path("plain.elf"), "from_plain_itself"},  // no plain.link.elf: the image's own
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.symbols);
    std::vector<std::string> text_args = c.args;
    text_args.push_back("--quiet");
    const Ran text = run(text_args);
    EXPECT_EQ(text.exit, 2) << text.err;  // a halt
    // The semicolon closes the path in the summary, so a longer path that merely begins with the
    // expected one does not match.
    EXPECT_NE(text.out.find("symbols " + c.symbols + ";"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("halt at pc " + sim::hex32(KERNEL_LOAD_ADDR) + " in " + c.fn), std::string::npos) << text.out;
    std::vector<std::string> json_args = c.args;
    json_args.push_back("--json");
    const Ran json = run(json_args);
    EXPECT_NE(json.out.find("\"symbols\": \"" + c.symbols + "\""), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"symbol\": \"" + c.fn + "\""), std::string::npos) << json.out;
  }
}

// The 32 strings of the JSON array that follows `key` from `from` on.
std::vector<std::string> json_array(const std::string& json, const std::string& key, size_t from = 0) {
  std::vector<std::string> out;
  // The search text includes the quotes, the colon and the blank, so it depends on the exact
  // spacing of the JSON. A key that is not found gives an empty vector, which the caller's check
  // of the size turns into a failure.
  size_t at = json.find("\"" + key + "\": [", from);
  if (at == std::string::npos) return out;
  const size_t end = json.find(']', at);
  // At first `at` stands on the key's own opening quote, so the search moves on to the '[' and
  // takes the quote after it. From then on it stands just behind a closing quote and steps over
  // the comma to the next string.
  while ((at = json.find('"', json.find_first_of(",[", at) + 1)) < end) {
    const size_t close = json.find('"', at + 1);
    out.push_back(json.substr(at + 1, close - at - 1));
    at = close + 1;
  }
  return out;
}

// Text and JSON come from two separate runs of the same image, so the comparison also needs both
// runs to execute the same number of instructions.
TEST_F(Bootsim, JsonWithRunKernelCarriesTheHandOverThatTheSummaryShows) {
  const testimg::BuiltImage img = testimg::build_image(testimg::sample_kernel(), "bootsim-handover");
  ASSERT_TRUE(img.ok) << img.output;
  const std::vector<std::string> args = {img.elf(), "--run-kernel", "--args", "1,0x81f00000,0,0xdeadbeef"};
  std::vector<std::string> json_args = args;
  json_args.push_back("--json");
  const Ran text = run(args), json = run(json_args);
  // Reaching the hand-over ends with status 0, unlike the halt in the tests above. The checks are
  // fatal because the rest has nothing to compare without it.
  ASSERT_EQ(text.exit, 0) << text.err;
  ASSERT_EQ(json.exit, 0) << json.err;

  // The search for the registers starts at the hand-over object, so a "gpr" array printed before
  // it cannot be taken by mistake.
  const size_t h = json.out.find("\"handover\": {");
  ASSERT_NE(h, std::string::npos) << json.out;
  const std::vector<std::string> gpr = json_array(json.out, "gpr", h);
  ASSERT_EQ(gpr.size(), 32u) << json.out;
  // Registers 4 to 7 are a0 to a3 in the MIPS calling convention, and 29 is sp. The four values
  // are those given to --args, now seen on entry to the kernel.
  EXPECT_EQ(gpr[4], "0x00000001");
  EXPECT_EQ(gpr[5], "0x81f00000");
  EXPECT_EQ(gpr[6], "0x00000000");
  EXPECT_EQ(gpr[7], "0xdeadbeef");
  // The summary's hand-over line, value for value.
  const std::string line = "hand-over at pc " + sim::hex32(KERNEL_LOAD_ADDR) + " after ";
  const size_t t = text.out.find(line);
  ASSERT_NE(t, std::string::npos) << text.out;
  const std::string rest = text.out.substr(t, text.out.find('\n', t) - t);
  // The count is the text between "after " and the next blank, for example 1234 out of "after 1234
  // ...". It stays a string, since the JSON check below looks for the same digits.
  const std::string count = rest.substr(line.size(), rest.find(' ', line.size()) - line.size());
  EXPECT_NE(json.out.find("\"pc\": \"" + sim::hex32(KERNEL_LOAD_ADDR) + "\", \"instructions\": " + count), std::string::npos) << json.out;
  EXPECT_NE(rest.find("a0 " + gpr[4] + "  a1 " + gpr[5] + "  a2 " + gpr[6] + "  a3 " + gpr[7] + "  sp " + gpr[29]),
            std::string::npos)
      << rest;
  // And the rest of the summary: the image, the symbols and the RAM the image was built for.
  EXPECT_NE(text.out.find("symbols " + img.dir + "/loader.link.elf;"), std::string::npos) << text.out;
  EXPECT_NE(json.out.find("\"symbols\": \"" + img.dir + "/loader.link.elf\""), std::string::npos);
  // 33554432 is 32 MiB. No --ram-size was given, so the source named must be the RAM_END symbol.
  EXPECT_NE(json.out.find("\"ram_size\": 33554432, \"ram_size_from\": \"RAM_END of "), std::string::npos);
}

TEST_F(Bootsim, RamSizeComesFromTheImageUnlessGiven) {
  testimg::ImageOptions o;
  // 28 MiB is 29360128 bytes. It differs from the 32 MiB of the test above, so a fixed figure in
  // bootsim could not satisfy both tests.
  o.ram_size = 28u << 20;
  // The image has a name of its own because build_image() keeps one build per name. Sharing a name
  // between different options would force a rebuild each time the options alternate.
  const testimg::BuiltImage img = testimg::build_image(testimg::sample_kernel(), "bootsim-ram28", o);
  ASSERT_TRUE(img.ok) << img.output;
  const Ran linked = run({img.elf(), "--json"});
  EXPECT_NE(linked.out.find("\"ram_size\": 29360128, \"ram_size_from\": \"RAM_END of " + img.dir + "/loader.link.elf\""),
            std::string::npos)
      << linked.out;
  // 0x4000000 is 64 MiB, or 67108864 bytes. The option has to win over RAM_END, and the JSON must
  // name the option as the source.
  const Ran given = run({img.elf(), "--json", "--ram-size", "0x4000000"});
  EXPECT_NE(given.out.find("\"ram_size\": 67108864, \"ram_size_from\": \"--ram-size\""), std::string::npos)
      << given.out;
  EXPECT_EQ(linked.exit, 0) << linked.err;
  EXPECT_EQ(given.exit, 0) << given.err;
}

}  // namespace
