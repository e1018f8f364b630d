// The access checks: stores into RAM outside the allowed ranges, loads from
// forbidden ranges, and loads of output that was not written yet, each in
// force in the early phase of the run, the late one, or both (CheckSetup in
// sim/board.h). A violation names the access, the instruction that made it
// (through the access locator), its phase and what it broke.
//
// The checks hook all of RAM for stores, and each watched range for loads,
// so they suit runs of small kernels.
#pragma once
#include <unicorn/unicorn.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/access_locator.h"

namespace sim {

struct CheckSetup;
struct AccessRange;
enum class Phase;

class AccessChecks {
 public:
  // `late_at`: the first block that starts in KSEG0 at or above it begins
  // the late phase. `stopped` tells that the run is over (accesses after the
  // stop are not judged). Violations go to `violations`, up to
  // max_access_reports of them.
  AccessChecks(const CheckSetup& setup, uint32_t late_at, const Ram& ram, const Block& block,
               AccessLocator::RegReader gpr, std::function<std::string(uint32_t)> where, const bool& stopped,
               std::vector<std::string>& violations);
  ~AccessChecks();

  // Installs the hooks: stores over all RAM through KSEG0 and KSEG1 (when a
  // check needs them), loads over each watched range.
  void install(uc_engine* uc, uint32_t ram_size);

  // At each block start, before it runs: the late phase begins at late_at.
  void block_start(uint32_t addr, uint64_t insns) {
    if (!late_ && in_kseg0(addr) && addr >= late_at_) {
      late_ = true;
      late_from_ = insns;
    }
  }

  uint64_t count() const { return count_; }
  std::optional<uint64_t> late_from() const { return late_from_; }

 private:
  struct Watched;
  bool in_force(Phase p) const;
  bool store_allowed(uint64_t lo, uint64_t hi) const;
  void violation(const char* what, const Located& acc, const std::string& why);
  void store(uint32_t addr, unsigned size);
  void load(Watched& w, uint32_t addr, unsigned size);
  static void on_store(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t value, void* user);
  static void on_load(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t value, void* user);

  const CheckSetup& setup_;
  uint32_t late_at_;
  AccessLocator locator_;
  std::function<std::string(uint32_t)> where_;
  const bool& stopped_;
  std::vector<std::string>& violations_;
  bool late_ = false;
  std::optional<uint64_t> late_from_;
  uint64_t count_ = 0;
  std::vector<std::unique_ptr<Watched>> watched_;
};

}  // namespace sim
