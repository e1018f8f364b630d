// The access checks: allowed stores, forbidden loads, loads that need a store
// first (see sim/access_check.h).
#include "sim/access_check.h"

#include <algorithm>

#include "sim/board.h"
#include "sim/uart.h"

namespace sim {

struct AccessChecks::Watched {  // one forbidden or need-store range, with its own load hook
  AccessChecks* owner;
  AccessRange r;
  bool need_store;
  std::vector<uint64_t> written;  // need_store: one bit per byte, stored in r's phase
};

namespace {
std::string range_text(const AccessRange& r) {
  return (r.name.empty() ? std::string("range") : r.name) + " [" + hex32(r.lo) + ", " + hex32(r.hi) + ")";
}
}  // namespace

AccessChecks::AccessChecks(const CheckSetup& setup, uint32_t late_at, const Ram& ram, const Block& block,
                           AccessLocator::RegReader gpr, std::function<std::string(uint32_t)> where,
                           const bool& stopped, std::vector<std::string>& violations)
    : setup_(setup), late_at_(late_at), locator_(ram, block, std::move(gpr)), where_(std::move(where)),
      stopped_(stopped), violations_(violations) {}

AccessChecks::~AccessChecks() = default;

bool AccessChecks::in_force(Phase p) const { return p == Phase::Any || (p == Phase::Late) == late_; }

void AccessChecks::install(uc_engine* uc, uint32_t ram_size) {
  uc_hook h;
  // Loads over each watched range, from 3 bytes below it: the emulator
  // matches a hook by the access's first byte.
  for (const auto& [ranges, need] :
       {std::pair{&setup_.forbidden_loads, false}, std::pair{&setup_.loads_need_stores, true}})
    for (const auto& r : *ranges) {
      if (r.hi <= r.lo) continue;
      auto w = std::make_unique<Watched>(Watched{this, r, need, {}});
      if (need) w->written.assign((uint64_t(r.hi - r.lo) + 63) / 64, 0);
      uc_hook_add(uc, &h, UC_HOOK_MEM_READ, reinterpret_cast<void*>(&AccessChecks::on_load), w.get(),
                  uint64_t(r.lo >= 3 ? r.lo - 3 : 0), uint64_t(r.hi) - 1);
      watched_.push_back(std::move(w));
    }
  if (setup_.check_stores || !setup_.loads_need_stores.empty())
    for (const uint32_t seg : {KSEG0_BASE, KSEG1_BASE})
      uc_hook_add(uc, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&AccessChecks::on_store), this, uint64_t(seg),
                  uint64_t(seg) + ram_size - 1);
}

void AccessChecks::violation(const char* what, const Located& acc, const std::string& why) {
  if (count_++ >= setup_.max_access_reports) return;
  const unsigned n = unsigned(acc.hi - acc.lo);
  violations_.push_back(std::string(what) + " of " + std::to_string(n) + (n == 1 ? " byte" : " bytes") + " at " +
                        hex32(uint32_t(acc.lo)) + " by pc " + where_(acc.pc) + ", " +
                        phase_name(late_ ? Phase::Late : Phase::Early) + ": " + why);
}

bool AccessChecks::store_allowed(uint64_t lo, uint64_t hi) const {
  for (const auto& r : setup_.allowed_stores)
    if (in_force(r.phase) && lo >= r.lo && hi <= r.hi) return true;
  return false;
}

void AccessChecks::on_store(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t, void* user) {
  static_cast<AccessChecks*>(user)->store(uint32_t(address), unsigned(size));
}

void AccessChecks::on_load(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t, void* user) {
  Watched& w = *static_cast<Watched*>(user);
  w.owner->load(w, uint32_t(address), unsigned(size));
}

void AccessChecks::store(uint32_t a, unsigned size) {
  if (stopped_) return;
  const uint64_t end = uint64_t(a) + size;
  for (auto& w : watched_) {
    if (!w->need_store || !in_force(w->r.phase)) continue;
    for (uint64_t x = std::max<uint64_t>(a, w->r.lo); x < std::min<uint64_t>(end, w->r.hi); ++x) {
      const uint64_t i = x - w->r.lo;
      w->written[i / 64] |= uint64_t(1) << (i % 64);
    }
  }
  if (!setup_.check_stores || store_allowed(a, end)) return;
  const Located acc = locator_.locate(a, size, true, AccessMatch::Exact);
  if (store_allowed(acc.lo, acc.hi)) return;
  std::string inside;  // which ranges it touched, if any: helps to tell a bound that is off by a little
  for (const auto& r : setup_.allowed_stores)
    if (acc.lo < r.hi && acc.hi > r.lo)
      inside += std::string(inside.empty() ? " (touches " : ", ") + range_text(r) + ", " + phase_name(r.phase);
  if (!inside.empty()) inside += ")";
  violation("store", acc, "outside every allowed range" + inside);
}

void AccessChecks::load(Watched& w, uint32_t a, unsigned size) {
  if (stopped_ || !in_force(w.r.phase)) return;
  auto overlap = [&](uint64_t lo, uint64_t hi) {
    return std::pair{std::max<uint64_t>(lo, w.r.lo), std::min<uint64_t>(hi, w.r.hi)};
  };
  auto first_unwritten = [&](std::pair<uint64_t, uint64_t> span) -> std::optional<uint64_t> {
    for (uint64_t x = span.first; x < span.second; ++x) {
      const uint64_t i = x - w.r.lo;
      if (!(w.written[i / 64] >> (i % 64) & 1)) return x;
    }
    return std::nullopt;
  };
  auto span = overlap(a, uint64_t(a) + size);
  if (span.first >= span.second) return;  // the hook starts a little below the range, for loads that run into it
  if (w.need_store && !first_unwritten(span)) return;
  const Located acc = locator_.locate(a, size, false, AccessMatch::Exact);
  if (acc.probe) return;
  span = overlap(acc.lo, acc.hi);
  if (span.first >= span.second) return;
  if (!w.need_store) {
    violation("load", acc, "inside the forbidden " + range_text(w.r));
    return;
  }
  if (const auto x = first_unwritten(span))
    violation("load", acc, "byte " + hex32(uint32_t(*x)) + " of " + range_text(w.r) + " read before it was written");
}

}  // namespace sim
