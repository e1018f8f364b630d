// The instruction budget and the per-function profile of a run.
//
// The block hook counts each translated block as a whole when it starts; an
// emulated CP0 move that leaves its block early takes back the part that will
// not run (take_back). The count per block start goes through a small
// direct-mapped cache, so that the hook's cost stays at a few instructions;
// the blocks are named (the function holding their first instruction) only
// when the run is over. Code that runs after the hand-over is the kernel's
// and is counted apart.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace sim {

class Profile {
 public:
  explicit Profile(uint64_t budget) : budget_(budget), slots_(SLOTS) {}

  uint64_t budget() const { return budget_; }
  uint64_t instructions() const { return insns_; }
  // Whether a block of n instructions would go beyond the budget.
  bool over_budget(uint32_t n) const { return insns_ + n > budget_; }

  // A block of n instructions starts at addr; `kernel`: in the kernel.
  void count_block(uint32_t addr, uint32_t n, bool kernel) {
    insns_ += n;
    if (kernel) {
      kernel_insns_ += n;
      return;
    }
    Slot& s = slots_[(addr >> 2) & (SLOTS - 1)];
    if (s.addr == addr) {
      s.n += n;
    } else {
      if (s.n) block_counts_[s.addr] += s.n;
      s.addr = addr;
      s.n = n;
    }
  }

  // `skipped` instructions of the block counted last at `block_start` will
  // not run.
  void take_back(uint32_t block_start, uint32_t skipped, bool kernel);

  // Instructions per function, each block start named by `name`; the
  // kernel's under "kernel".
  std::map<std::string, uint64_t> per_region(const std::function<std::string(uint32_t)>& name);

 private:
  static constexpr uint32_t SLOTS = 4096;
  struct Slot {
    uint32_t addr = 0;
    uint64_t n = 0;
  };
  uint64_t budget_;
  uint64_t insns_ = 0, kernel_insns_ = 0;
  std::vector<Slot> slots_;
  std::unordered_map<uint32_t, uint64_t> block_counts_;
};

}  // namespace sim
