// Shared pieces of the tests that boot real loader images on the bench.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/board.h"
#include "tests/support/image_builder.h"
#include "tests/support/loader_console.h"

namespace boottest {

using testimg::BANNER;
using testimg::HALTED;
using testimg::NOTICE;
using testimg::on_line;

// Builds an image or fails the calling test with the build's output.
inline testimg::BuiltImage must_build(const std::vector<uint8_t>& input, const std::string& name,
                                      const testimg::ImageOptions& o = {}) {
  testimg::BuiltImage img = testimg::build_image(input, name, o);
  EXPECT_TRUE(img.ok) << img.output;
  return img;
}

// A finished run and the board it ran on, for reading memory afterwards.
struct Booted {
  std::unique_ptr<sim::Board> board;
  sim::RunResult r;
};

// Boots `file` on a board built from `cfg`; `prepare` runs after loading.
inline Booted boot(const std::string& file, const sim::BoardConfig& cfg = {},
                   const std::function<void(sim::Board&)>& prepare = {}) {
  Booted b{std::make_unique<sim::Board>(cfg), {}};
  std::string err;
  if (!b.board->load_file(file, &err)) {
    ADD_FAILURE() << "cannot load " << file << ": " << err;
    return b;
  }
  if (prepare) prepare(*b.board);
  b.r = b.board->run();
  return b;
}

// Symbols of a built image, from its linked ELF.
struct Layout {
  uint32_t payload_start, payload_end, bss_start, bss_end, stack_top, loader_run;
};
inline Layout layout_of(const testimg::BuiltImage& img) {
  sim::Board b;
  std::string err;
  EXPECT_TRUE(b.load_file(img.elf(), &err)) << err;
  return {b.symbol("PAYLOAD_START"), b.symbol("PAYLOAD_END"), b.symbol("BSS_START"),
          b.symbol("BSS_END"), b.symbol("STACK_TOP"), b.symbol("loader_run")};
}

}  // namespace boottest
