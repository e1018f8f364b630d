// The bad-input campaign: real boot images whose payload (header or coded
// data) is corrupted, booted on the bench, each run checked against what
// the loader promises for any payload:
//   - it ends in the hand-over or in system_halt's branch-to-self, and the
//     whole console is exactly one of the loader's transcripts, the one that
//     the (corrupted) header calls for;
//   - no store lands outside the kernel range the header names, loader_state,
//     the stack, the decoder workspace that lc + lp size (and, while startup
//     runs, the copy of the image);
//   - nothing reads the gap behind the payload, memory below the kernel, the
//     RAM above the workspace, or a byte of the kernel area that the decoder
//     has not written yet;
//   - it stays within an instruction budget that grows with the kernel size.
//
// One seed gives the base image, the corruption and the boot arguments. The
// corruption is patched into the payload in RAM after the firmware loaded
// the image, so a few base images serve every run.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "sim/board.h"

namespace campaign {

constexpr unsigned HEADER_BYTES = 13;

// One boot image built around a small kernel, with its layout and the notice
// line, learnt from an uncorrupted boot.
struct BaseImage {
  std::string name, elf;
  unsigned lc = 0, lp = 0, pb = 0;
  std::vector<uint8_t> kernel, payload;
  uint32_t payload_start = 0, payload_end = 0, bss_start = 0, bss_end = 0, stack_top = 0, ram_end = 0;
  std::string notice;
  uint64_t clean_instructions = 0;
  // Where payload byte i sits in the loaded image, before the copy.
  uint32_t loaded_payload_byte(uint32_t i) const { return KERNEL_LOAD_ADDR + (payload_start - LOADER_BASE) + i; }
};

// Builds (or finds, under build/test-images/campaign-*) the base images and
// boots each once uncorrupted. False with a message if any of that fails.
bool prepare_bases(std::vector<BaseImage>* bases, std::string* err);

// A base image whose payload is the first `length` bytes (at least 18) of
// `from`'s, as an image cut off in the flash would carry: the coded data
// then end before the stream does. One byte fewer is taken when needed to
// keep a gap behind the payload.
bool build_cut(const BaseImage& from, uint32_t length, BaseImage* out, std::string* err);

// How a boot ended, by its console transcript.
enum class Outcome { HandOver, DataError, Properties, KernelSize, Ram, Other };
const char* outcome_name(Outcome o);

// What the header of a payload calls for, as the loader reads it.
struct Header {
  unsigned properties = 0, lc = 0, lp = 0, pb = 0;
  uint32_t kernel_size = 0;
  uint64_t workspace_bytes = 0;
  Outcome refusal = Outcome::Other;  // Other: accepted, decoding follows
  bool accepted() const { return refusal == Outcome::Other; }
};
Header read_header(const std::vector<uint8_t>& payload, const BaseImage& base);

// Console text with LF, CR and other control bytes written as escapes.
std::string printable(const std::string& s);

// The exact console text, as it goes out on the line (a CR after every LF).
std::string transcript(const BaseImage& base, Outcome o, uint32_t kernel_size = 0);

struct Corruption {
  std::string kind;
  std::vector<std::pair<uint32_t, uint8_t>> bytes;  // payload offset, new value; in order of application
  std::string describe() const;
  std::vector<uint8_t> apply(std::vector<uint8_t> payload) const;
};

struct Run {
  uint64_t seed = 0;
  size_t base = 0;
  Corruption corruption;
  std::array<uint32_t, 4> args{};
};
// The run that a seed stands for.
Run plan(const std::vector<BaseImage>& bases, uint64_t seed);

// Instruction budget for a header: see campaign.cpp for the figures.
uint64_t instruction_budget(const Header& h);

struct Report {
  Run run;
  Header header;
  Outcome outcome = Outcome::Other;
  sim::RunResult result;
  std::vector<std::string> problems;  // empty: every check held
  bool kernel_expected_unchanged = false;
};

// Boots one run and checks it. `adjust` may change the bench's set-up just
// before the boot (the tests use it to show that a check bites).
Report execute(const std::vector<BaseImage>& bases, const Run& run,
               const std::function<void(sim::BoardConfig&)>& adjust = {});
inline Report execute(const std::vector<BaseImage>& bases, uint64_t seed) { return execute(bases, plan(bases, seed)); }

}  // namespace campaign
