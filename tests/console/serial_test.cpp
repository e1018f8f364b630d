// Polled transmit and the counted console write, against the recording UART.
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/console.h"
#include "console/uart.h"
#include "fake_uart.h"

namespace {

using fake_uart::Event;
using fake_uart::Kind;

// Text placed so that its last byte is the last readable byte before an
// inaccessible page: reading one byte past the count faults.
class GuardedText {
public:
    explicit GuardedText(const std::string& text) {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void* p = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(p, MAP_FAILED);
        base_ = static_cast<char*>(p);
        mprotect(base_ + page_, page_, PROT_NONE);
        data_ = base_ + page_ - text.size();
        std::memcpy(data_, text.data(), text.size());
    }
    ~GuardedText() { munmap(base_, 2 * page_); }
    const char* data() const { return data_; }

private:
    size_t page_ = 0;
    char* base_ = nullptr;
    char* data_ = nullptr;
};

struct WriteCase {
    std::string text;
    int32_t count;
    std::vector<uint32_t> words;
};

// Shows the characters of a test text readably in test names and messages.
std::string escaped(const std::string& text) {
    std::string out;
    for (unsigned char ch : text) {
        if (ch == '\n') {
            out += "\\n";
        } else if (ch < 0x20 || ch >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", ch);
            out += hex;
        } else {
            out.push_back(static_cast<char>(ch));
        }
    }
    return out;
}

void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << '"' << escaped(c.text) << "\" count " << c.count;
}

class ConsoleWriteWords : public ::testing::TestWithParam<WriteCase> {};

TEST_P(ConsoleWriteWords, SendsExactlyTheseWordsWithAHandshakeEach) {
    const WriteCase& c = GetParam();
    GuardedText text(c.text);
    fake_uart::reset();
    console_write(text.data(), c.count);
    EXPECT_EQ(fake_uart::thr_words(), c.words);
    // An idle UART costs exactly one status read before and one after each word.
    EXPECT_EQ(fake_uart::lsr_reads(), 2 * c.words.size());
    EXPECT_EQ(fake_uart::handshake_violation(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ConsoleWriteWords,
    ::testing::Values(
        WriteCase{std::string(1, '\0'), 1, {}},  // the end signal
        WriteCase{"A", 1, {0x41}},
        WriteCase{"a\nb", 3, {0x61, 0x0A, 0x0D, 0x62}},
        WriteCase{"\r\n", 2, {0x0D, 0x0A, 0x0D}},
        WriteCase{"\n\n", 2, {0x0A, 0x0D, 0x0A, 0x0D}},
        WriteCase{"x\n", 1, {0x78}},  // the count ends the write before the LF
        WriteCase{std::string("a\0b", 3), 3, {0x61, 0x00, 0x62}},
        WriteCase{std::string(2, '\0'), 2, {0x00, 0x00}},
        WriteCase{std::string("\0a", 2), 1, {}},  // only the first character decides
        WriteCase{"abc", 2, {0x61, 0x62}},
        WriteCase{"\x7f\x80\xff", 3, {0x0000007F, 0xFFFFFF80, 0xFFFFFFFF}},
        WriteCase{"\x80\n", 2, {0xFFFFFF80, 0x0A, 0x0D}}));

TEST(ConsoleWrite, NonPositiveCountsNeitherReadTheTextNorTouchTheUart) {
    for (int32_t count : {0, -1, -256, INT32_MIN}) {
        fake_uart::reset();
        console_write(nullptr, count);  // would fault if the text were read
        EXPECT_TRUE(fake_uart::events().empty()) << "count " << count;
    }
}

TEST(ConsoleWrite, EveryLineFeedAddsOneWord) {
    std::string text;
    size_t line_feeds = 0;
    for (int i = 0; i < 300; ++i) {
        const char c = (i % 7 == 3) ? '\n' : static_cast<char>('A' + i % 26);
        line_feeds += c == '\n';
        text.push_back(c);
    }
    fake_uart::reset();
    console_write(text.data(), static_cast<int32_t>(text.size()));
    const auto words = fake_uart::thr_words();
    ASSERT_EQ(words.size(), text.size() + line_feeds);
    EXPECT_GE(fake_uart::lsr_reads(), 2 * words.size());
    size_t w = 0;
    for (char c : text) {
        EXPECT_EQ(words[w++], static_cast<uint32_t>(c));
        if (c == '\n') {
            EXPECT_EQ(words[w++], 0x0Du);
        }
    }
}

// With the register held busy, every character must be: the busy reads, one
// empty read, the write, the busy reads after it, one empty read. Any extra,
// missing or misplaced access shows up as a mismatch in the exact stream.
TEST(SerialPutChar, WaitsOutABusyRegisterBeforeAndAfterEachWrite) {
    for (const fake_uart::Config cfg : {fake_uart::Config{0, 0}, fake_uart::Config{3, 0},
                                        fake_uart::Config{0, 4}, fake_uart::Config{2, 5}}) {
        fake_uart::reset(cfg);
        console_write("a\nb", 3);

        std::vector<Event> expected;
        for (uint32_t word : {0x61u, 0x0Au, 0x0Du, 0x62u}) {
            for (int i = 0; i < cfg.busy_before; ++i) expected.push_back({Kind::LsrRead, fake_uart::kLsrFull});
            expected.push_back({Kind::LsrRead, fake_uart::kLsrEmpty});
            expected.push_back({Kind::ThrWrite, word});
            for (int i = 0; i < cfg.busy_after; ++i) expected.push_back({Kind::LsrRead, fake_uart::kLsrFull});
            expected.push_back({Kind::LsrRead, fake_uart::kLsrEmpty});
        }
        EXPECT_EQ(fake_uart::events(), expected)
            << "busy before " << cfg.busy_before << ", after " << cfg.busy_after;
        EXPECT_EQ(fake_uart::handshake_violation(), "");
    }
}

// The fake's guard against a console that polls for the wrong status: a
// loop waiting for TEMT as well as THRE never sees it, and must end in a
// failure that says so rather than in the test's timeout.
TEST(SerialPutChar, PollingForAnotherStatusBitFailsAtOnce) {
    for (const fake_uart::Config cfg : {fake_uart::Config{0, 0}, fake_uart::Config{2, 5}}) {
        fake_uart::reset(cfg);
        try {
            while ((uart_read_lsr() & 0x60u) != 0x60u) {
            }
            ADD_FAILURE() << "the fake showed TEMT";
        } catch (const fake_uart::Stuck& e) {
            EXPECT_NE(std::string(e.what()).find("THRE, bit 5"), std::string::npos) << e.what();
        }
        EXPECT_EQ(fake_uart::lsr_reads(),
                  static_cast<size_t>(cfg.busy_before + cfg.busy_after + 2 + fake_uart::kSpareStatusReads));
    }
}

TEST(SerialPutChar, SignExtendsTheCharacterIntoTheWord) {
    for (int v = 0; v < 256; ++v) {
        fake_uart::reset();
        serial_put_char(static_cast<char>(v));
        const uint32_t expected = v < 0x80 ? static_cast<uint32_t>(v) : 0xFFFFFF00u | static_cast<uint32_t>(v);
        ASSERT_EQ(fake_uart::thr_words(), std::vector<uint32_t>{expected}) << "character " << v;
        // No CR from serial_put_char itself: that is console_write's job.
        EXPECT_EQ(fake_uart::lsr_reads(), 2u);
    }
}

}  // namespace
