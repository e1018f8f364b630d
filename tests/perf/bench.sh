#!/usr/bin/env bash
# The boot's performance figures (`make bench`): builds the loader with its
# decoder at -O2 and at -Os beside the default build, then has bootperf boot
# the realistic kernel on the bench and write docs/performance.md.
#
# usage: tests/perf/bench.sh [bootperf options...]   (run after `make target host`)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"
bin=${VELKARO_BIN_DIR:-$top/build/bin}
[ -x "$bin/bootperf" ] || { echo "bench: $bin/bootperf is not built: run 'make host'" >&2; exit 1; }

# The decoder's flags in the default build: `make bench` gives them.
default_flags=${LZMA_CFLAGS_DEFAULT:?run this through make bench, which gives the default decoder flags}

builds=()
for level in -O2 -Os; do
  dir=build/target$level
  # A directory per level, so that each keeps its objects.
  make --no-print-directory target TARGET_DIR="$dir" LZMA_CFLAGS="$level" >"build/bench-target$level.log" 2>&1 \
    || { cat "build/bench-target$level.log" >&2; exit 1; }
  builds+=(--decoder-build "$level=$top/$dir/loader.a")
done

exec "$bin/bootperf" "${builds[@]}" --default-decoder "$default_flags" --doc docs/performance.md "$@"
