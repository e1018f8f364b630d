// The shared format table on the MIPS build of the console, booted on the
// bench: the UART words must be exactly the table's, as they are from the
// host build, fatal cases must end in the formatter's stop, and the
// console's stack use stays small.
#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "case_runner.h"
#include "format_cases.h"
#include "sim/board.h"
#include "sim/elf.h"

namespace {

using format_cases::kCaseCount;
using format_cases::kCases;

constexpr uint32_t kStackLimit = 512;

struct ImageSymbols {
    uint32_t case_index = 0, stack_bottom = 0, stack_top = 0;
};

const ImageSymbols& image_symbols() {
    static const ImageSymbols syms = [] {
        ImageSymbols s;
        sim::ElfFile elf;
        std::string err;
        if (!elf.load(MIPS_FORMAT_ELF, &err)) {
            ADD_FAILURE() << MIPS_FORMAT_ELF << ": " << err;
            return s;
        }
        s.case_index = elf.symbol("format_case_index").value_or(0);
        s.stack_bottom = elf.symbol("format_stack_bottom").value_or(0);
        s.stack_top = elf.symbol("format_stack_top").value_or(0);
        return s;
    }();
    return syms;
}

struct BenchRun {
    sim::RunResult result;
    bool loaded = false;
};

BenchRun run_on_bench(uint32_t index, unsigned busy_before, unsigned busy_after) {
    const ImageSymbols& syms = image_symbols();
    sim::BoardConfig cfg;
    cfg.uart_busy_before = busy_before;
    cfg.uart_busy_after = busy_after;
    cfg.budget = 20000000;
    cfg.stack_range = std::make_pair(syms.stack_bottom, syms.stack_top);
    sim::Board board(cfg);
    std::string err;
    BenchRun run;
    run.loaded = board.load_file(MIPS_FORMAT_ELF, &err);
    EXPECT_TRUE(run.loaded) << err;
    if (!run.loaded || syms.case_index == 0) {
        return run;
    }
    const uint8_t be[4] = {uint8_t(index >> 24), uint8_t(index >> 16), uint8_t(index >> 8), uint8_t(index)};
    board.write(syms.case_index, be, sizeof be);
    run.result = board.run();
    return run;
}

std::string describe(uint32_t index) {
    std::string fmt = kCases[index].fmt;
    if (fmt.size() > 40) fmt = fmt.substr(0, 40) + "...";
    return "case " + std::to_string(index) + " \"" + fmt + "\"";
}

class MipsFormat : public ::testing::TestWithParam<uint32_t> {};

// Both builds against the table itself, so that a fault the two builds
// share (they compile the same sources) fails here too.
TEST_P(MipsFormat, TableWordsFromTheTargetAndTheHostBuild) {
    const uint32_t index = GetParam();
    SCOPED_TRACE(describe(index));
    const std::vector<uint32_t> expected = format_cases::expected_words(kCases[index]);
    const auto host = format_cases::run_on_host(kCases[index]);
    EXPECT_EQ(host.words, expected) << "host build";
    EXPECT_EQ(host.hung, kCases[index].fatal) << "host build";

    // A slow UART on the bench, so the target's polling is exercised too.
    const BenchRun bench = run_on_bench(index, 1, 2);
    ASSERT_TRUE(bench.loaded);
    const sim::RunResult& r = bench.result;
    EXPECT_EQ(r.uart_words, expected) << "target build";
    EXPECT_TRUE(r.violations.empty()) << (r.violations.empty() ? "" : r.violations.front());
    ASSERT_EQ(r.stop, sim::Stop::Halt) << sim::stop_name(r.stop) << ": " << r.fault;
    // Fatal cases stop in the formatter's endless loop right after the fatal
    // message; the others come back and stop at the image's own end.
    EXPECT_EQ(r.stop_symbol, kCases[index].fatal ? "console_hang" : "format_done");
    EXPECT_LT(r.stack_depth, kStackLimit);
    RecordProperty("stack_depth", static_cast<int>(r.stack_depth));
}

INSTANTIATE_TEST_SUITE_P(Cases, MipsFormat, ::testing::Range(0u, kCaseCount));

// The deepest chain (console_printf, lp_Print, console_write,
// serial_put_char and the register access) over every case. The figure
// includes the runner's own small frame and the home area it reserves.
TEST(MipsFormatStack, DeepestConsoleChainStaysUnder512Bytes) {
    uint32_t deepest = 0;
    uint32_t deepest_case = 0;
    for (uint32_t i = 0; i < kCaseCount; ++i) {
        const BenchRun bench = run_on_bench(i, 0, 0);
        ASSERT_TRUE(bench.loaded);
        if (bench.result.stack_depth > deepest) {
            deepest = bench.result.stack_depth;
            deepest_case = i;
        }
    }
    std::printf("deepest console stack use: %u bytes (%s)\n", deepest, describe(deepest_case).c_str());
    RecordProperty("deepest_stack_depth", static_cast<int>(deepest));
    EXPECT_GT(deepest, 0u) << "the bench measured no stack use at all";
    EXPECT_LT(deepest, kStackLimit);
}

TEST(MipsFormatStack, UnsetCaseIndexPrintsNothing) {
    // Guards the bench hookup: without the index write the image must run
    // no case, so a passing case above really came from its own index.
    sim::Board board;
    std::string err;
    ASSERT_TRUE(board.load_file(MIPS_FORMAT_ELF, &err)) << err;
    const sim::RunResult r = board.run();
    EXPECT_EQ(r.stop, sim::Stop::Halt);
    EXPECT_TRUE(r.uart_words.empty());
}

// What the console objects of the target build may contain and reference:
// no writable data of their own, and no call outside the console except the
// two UART accesses and the stop.
std::string run_tool(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    if (!pipe) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe.get())) > 0) out.append(buf, n);
    return out;
}

TEST(ConsoleTargetObjects, NoStaticDataAndNoForeignCalls) {
    const std::set<std::string> allowed = {"uart_read_lsr", "uart_write_thr", "console_hang",
                                           "console_write", "format_number", "lp_Print",
                                           "serial_put_char", "memcpy", "memset"};
    for (const char* name : {"serial", "format_number", "lp_print", "uart"}) {
        const std::string obj = std::string(MIPS_FORMAT_CONSOLE_DIR) + "/" + name + ".cpp.o";
        SCOPED_TRACE(obj);
        std::istringstream sizes(run_tool(std::string(MIPS_FORMAT_CROSS) + "size -A " + obj));
        std::string section;
        unsigned long size = 0;
        int sections_seen = 0;
        std::string line;
        while (std::getline(sizes, line)) {
            std::istringstream fields(line);
            if (!(fields >> section >> size)) continue;
            ++sections_seen;
            const bool writable = section.rfind(".data", 0) == 0 || section.rfind(".bss", 0) == 0 ||
                                  section.rfind(".sdata", 0) == 0 || section.rfind(".sbss", 0) == 0;
            if (writable) {
                EXPECT_EQ(size, 0u) << section;
            }
        }
        EXPECT_GT(sections_seen, 0) << "could not read the object";

        std::istringstream undefined(run_tool(std::string(MIPS_FORMAT_CROSS) + "nm -u " + obj));
        std::string kind, symbol;
        while (undefined >> kind >> symbol) {
            EXPECT_TRUE(allowed.count(symbol)) << "calls " << symbol;
        }
    }
}

}  // namespace
