// The privileged registers as the bench models them: reads, masked writes
// and the running Count (see sim/cp0.h).
#include "sim/cp0.h"

namespace sim {

uint32_t Cp0::read(unsigned reg, unsigned sel, uint64_t now, bool* known) const {
  *known = sel == 0;
  if (sel != 0) return 0;
  switch (reg) {
    case CP0_STATUS: return r_.status;
    case CP0_CAUSE: return r_.cause;
    case CP0_CONFIG: return r_.config;
    // Count is not stored as it runs but derived from the value last written and its stamp:
    // written as 10 at now = 100, it reads 13 at now = 107 (7 / 2 = 3). The sum wraps modulo 2^32.
    case CP0_COUNT: return r_.count + uint32_t((now - count_stamp_) / 2);
    case CP0_COMPARE: return r_.compare;
    case CP0_WATCHLO: return r_.watchlo;
    case CP0_WATCHHI: return r_.watchhi;
    default: *known = false; return 0;
  }
}

void Cp0::write(unsigned reg, unsigned sel, uint32_t v, uint64_t now, bool* known) {
  *known = sel == 0;
  if (sel != 0) return;
  switch (reg) {
    case CP0_STATUS: r_.status = v; break;
    // Bits outside the mask keep their old value: with cause 0x40000300, writing 0 leaves
    // 0x40000000.
    case CP0_CAUSE: r_.cause = (r_.cause & ~CAUSE_WRITABLE) | (v & CAUSE_WRITABLE); break;
    case CP0_CONFIG: r_.config = (r_.config & ~CONFIG_WRITABLE) | (v & CONFIG_WRITABLE); break;
    // Value and stamp must change together; with the old stamp, instructions executed before this
    // write would be counted again.
    case CP0_COUNT: r_.count = v; count_stamp_ = now; break;
    case CP0_COMPARE: r_.compare = v; r_.cause &= ~CAUSE_TI; break;
    case CP0_WATCHLO: r_.watchlo = v; break;
    case CP0_WATCHHI: r_.watchhi = v; break;
    default: *known = false; break;
  }
}

Cp0Regs Cp0::snapshot(uint64_t now) const {
  Cp0Regs s = r_;
  // The stored count is only the value last written, so the copy gets the running one; r_ itself
  // stays unchanged.
  s.count = r_.count + uint32_t((now - count_stamp_) / 2);
  return s;
}

}  // namespace sim
