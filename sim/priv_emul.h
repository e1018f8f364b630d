// The privileged instructions, emulated by the bench: CP0 moves, barriers and
// cache operations, and the code scanning that makes sure every one of them
// is hooked before it runs.
//
// The emulator's own CP0 stays in a fixed kernel-mode state; each mfc0/mtc0
// of the program is served from the bench's Cp0 and then skipped (the pc
// moves past it), ehb, sync and cache run as the emulator's no-ops and are
// recorded, cache operations also drive the cache model. Anything else
// privileged (eret, wait, tlb*, ...) stops the run.
//
// Each of these instructions gets a code hook at its address: all of them in
// the loaded code before the run (scan), and any that a block brings later,
// e.g. code the program wrote (check_block, at each block's first run since
// its lines were last written; code_written forgets the lines a store hits).
#pragma once
#include <unicorn/unicorn.h>

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "sim/access_locator.h"
#include "sim/cache_model.h"
#include "sim/cp0.h"
#include "sim/ram.h"

namespace sim {

struct CpuEvent;

class PrivEmulator {
 public:
  // `hook` runs at each hooked instruction, with `user`; it calls execute().
  // `where` names a pc in messages.
  PrivEmulator(uc_engine* uc, const Ram& ram, Cp0& cp0, CacheModel& cache, const Block& block,
               uc_cb_hookcode_t hook, void* user, std::function<std::string(uint32_t)> where,
               std::vector<CpuEvent>& events, std::vector<std::string>& violations);

  // Hooks every privileged instruction in [addr, addr + len), and the same
  // instruction `also_at_disp` bytes further (the image's link view) when
  // that is non-zero.
  void scan(uint32_t addr, uint32_t len, uint32_t also_at_disp);

  // At the start of the current block: the first time it starts here since
  // its code was last written, make sure each privileged instruction in it
  // is hooked. If one was not, it is hooked now, the block's translation is
  // dropped and the block starts again (true): the hook is then in place
  // before the instruction runs.
  bool check_block();

  // A store of `size` bytes at the KSEG0/KSEG1 address `vaddr`: code in
  // those lines may have changed.
  void code_written(uint32_t vaddr, unsigned size);

  struct Outcome {
    std::string fault;     // non-empty: the run must stop here, for this reason
    uint32_t skipped = 0;  // instructions of the counted block that will not run
  };
  // The hooked instruction at pc runs; `now` is the instruction count.
  Outcome execute(uint32_t pc, uint64_t now);

 private:
  void hook(uint32_t addr);
  uint32_t gpr(unsigned r) const;

  uc_engine* uc_;
  const Ram& ram_;
  Cp0& cp0_;
  CacheModel& cache_;
  const Block& block_;
  uc_cb_hookcode_t hook_fn_;
  void* hook_user_;
  std::function<std::string(uint32_t)> where_;
  std::vector<CpuEvent>& events_;
  std::vector<std::string>& violations_;
  std::unordered_set<uint32_t> hooked_;
  std::vector<uint8_t> verified_;  // per line, one bit per word: a block starting there was checked
};

}  // namespace sim
