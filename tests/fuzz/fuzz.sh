#!/usr/bin/env bash
# Host fuzzing of the kernel decode step (boot/decompress.cpp on the LZMA SDK
# decoder) with libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer.
#
#   tests/fuzz/fuzz.sh [--runs N | --seconds S] [--jobs J] [--work DIR] [--seed N] [--fresh]
#
#   --runs N     stop after N inputs (one process; deterministic with --seed)
#   --seconds S  stop after S seconds (default 60)
#   --jobs J     parallel fuzzing processes (libFuzzer fork mode), default 1
#   --work DIR   where the working corpus and the findings live
#                (default build/fuzz in the repository)
#   --seed N     libFuzzer's random seed (default: a fresh one per run)
#   --fresh      start from the committed seeds alone: empty DIR/corpus-new
#
# The fuzzer is built with clang into build/fuzz/decode_fuzzer, again only
# when a source or a flag changed. The committed seeds in tests/fuzz/corpus
# are copied, never written: inputs that reach new code go to DIR/corpus-new
# (kept between runs, so long runs build on each other), inputs that crash or
# hang to DIR/findings. Exit status is non-zero on any crash, sanitizer
# report, time-out or out-of-memory.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
sdk=${LZMA_SDK:-/usr/include/lzma}
cc=${FUZZ_CC:-clang}
cxx=${FUZZ_CXX:-clang++}

runs=""
seconds=""
jobs=1
work="$root/build/fuzz"
seed=""
fresh=0
usage() { sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0" >&2; exit 2; }
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=${2:?}; shift 2 ;;
    --seconds) seconds=${2:?}; shift 2 ;;
    --jobs) jobs=${2:?}; shift 2 ;;
    --work) work=${2:?}; shift 2 ;;
    --seed) seed=${2:?}; shift 2 ;;
    --fresh) fresh=1; shift ;;
    -h|--help) usage ;;
    *) echo "fuzz.sh: unknown argument: $1" >&2; usage ;;
  esac
done
if [ -n "$runs" ] && [ -n "$seconds" ]; then
  echo "fuzz.sh: give --runs or --seconds, not both" >&2; exit 2
fi
[ -z "$runs" ] && [ -z "$seconds" ] && seconds=60
for v in "$jobs" ${runs:+"$runs"} ${seconds:+"$seconds"} ${seed:+"$seed"}; do
  [[ "$v" =~ ^[0-9]+$ ]] || { echo "fuzz.sh: not a number: $v" >&2; exit 2; }
done
[ "$jobs" -ge 1 ] || jobs=1

for tool in "$cc" "$cxx"; do
  command -v "$tool" >/dev/null || { echo "fuzz.sh: $tool not found (Debian: clang, libclang-rt-14-dev)" >&2; exit 1; }
done

mkdir -p "$work" "$root/build/fuzz"
work=$(cd "$work" && pwd)
bin="$root/build/fuzz/decode_fuzzer"

# ---- build, only when something that goes into it changed -------------------
sanitize="-fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined"
common="-g -O1 -fno-omit-frame-pointer $sanitize -D_LZMA_PROB32 -I$root -I$sdk"
cflags="$common -Wall"
cxxflags="$common -std=c++17 -Wall -Wextra"
sources=("$here/decode_fuzzer.cpp" "$root/boot/decompress.cpp" "$sdk/LzmaDec.c")
inputs=("${sources[@]}" "$here/coverage-ignore.txt" "$root/boot/decompress.h" "$root/boot/memory_map.h" "$sdk/LzmaDec.h"
        "$sdk/Types.h" "$sdk/7zVersion.h" "$0")
stamp=$( { "$cc" --version; echo "$cflags | $cxxflags"; cat "${inputs[@]}"; } | sha256sum | cut -d' ' -f1)
# Two runs at once (make test and make fuzz) build one after the other.
exec 9>"$bin.lock"
flock 9
if [ ! -x "$bin" ] || [ "$(cat "$bin.stamp" 2>/dev/null)" != "$stamp" ]; then
  echo "fuzz.sh: building $bin"
  obj="$root/build/fuzz/obj"
  mkdir -p "$obj"
  # Both the SDK and decode_kernel set every workspace cell, up to 3.1 M
  # cells per call: keep compare tracing out of those loops, or it costs far
  # more than the decoding. The SDK keeps it everywhere else (its symbol
  # decoding is where comparisons guide the fuzzer); its set-up loop is kept
  # a function of its own so that it can be left out by name.
  "$cc" $cflags -w -fno-inline-functions -fsanitize-coverage-ignorelist="$here/coverage-ignore.txt" \
      -c "$sdk/LzmaDec.c" -o "$obj/LzmaDec.o"
  "$cxx" $cxxflags -fno-sanitize-coverage=trace-cmp -c "$root/boot/decompress.cpp" -o "$obj/decompress.o"
  "$cxx" $cxxflags -c "$here/decode_fuzzer.cpp" -o "$obj/decode_fuzzer.o"
  "$cxx" $sanitize "$obj/decode_fuzzer.o" "$obj/decompress.o" "$obj/LzmaDec.o" -llzma -o "$bin.tmp"
  mv "$bin.tmp" "$bin"
  echo "$stamp" > "$bin.stamp"
fi
flock -u 9

# ---- run ---------------------------------------------------------------------
seeds="$work/seeds"
rm -rf "$seeds"
[ $fresh -eq 1 ] && rm -rf "$work/corpus-new"
mkdir -p "$seeds" "$work/corpus-new" "$work/findings"
cp "$here"/corpus/* "$seeds"/

args=(-timeout=10 -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1
      -artifact_prefix="$work/findings/")
[ -n "$seed" ] && args+=(-seed="$seed")
if [ -n "$runs" ]; then
  # One process, so that the count is exact and a given seed repeats.
  args+=(-runs="$runs")
else
  args+=(-max_total_time="$seconds")
  [ "$jobs" -gt 1 ] && args+=(-fork="$jobs")
fi

# UBSan already aborts (-fno-sanitize-recover); ask it for a stack as well.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=0:detect_leaks=1}

echo "fuzz.sh: ${runs:+$runs inputs}${seconds:+$seconds s}, $jobs job(s), new inputs in $work/corpus-new"
cd "$work"
set +e
"$bin" "${args[@]}" "$work/corpus-new" "$seeds"
status=$?
set -e
if [ $status -ne 0 ]; then
  echo "fuzz.sh: the fuzzer stopped with status $status; inputs that failed:" >&2
  ls -1t "$work/findings" | head -n 5 | sed "s|^|  $work/findings/|" >&2
  echo "fuzz.sh: replay one with: $bin <file>" >&2
  exit 1
fi
echo "fuzz.sh: no fault found"
