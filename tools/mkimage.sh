#!/usr/bin/env bash
# Builds a boot image around a raw kernel image:
#   OUT/loader.bin       the raw boot image (loader + payload), linked at LOADER_BASE
#   OUT/loader.elf       the boot image file the firmware loads at KERNEL_LOAD_ADDR
#   OUT/loader.link.elf  the linked loader with all its symbols (for the bench and debuggers)
#   OUT/loader.map       the link map
#   OUT/payload.lzma     the payload stream
#
# usage: mkimage.sh --kernel FILE --out DIR [--ram-size BYTES] [--lc N --lp N --pb N --dict BYTES]
#        mkimage.sh --payload FILE --out DIR ...   (a ready-made payload stream, taken as it is:
#                                                   for tests that need unusual headers)
#        mkimage.sh --check-settings ...            (check the settings and the kernel file, build nothing)
# Numbers are decimal, or hexadecimal with 0x; anything else is refused.
#
# OUT holds the old build or the new one, never a mix: everything is built in
# a directory inside OUT (so on OUT's own filesystem), and only when every
# step and check has passed are the files renamed into place, loader.elf last
# and the old loader.elf removed first. So whenever OUT/loader.elf exists, it
# and its companions are of one build. A refusal leaves OUT as it was.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
kernel= payload= out= check_only=
ram_size= pack_args=()   # unset settings take the link's and lzma_pack's defaults
bin_dir=${VELKARO_BIN_DIR:-$top/build/bin}
objects=${VELKARO_LOADER_A:-$top/build/target/loader.a}
script=$(dirname "$objects")/loader.ld   # built with the objects, from boot/loader.lds.S
cross=${CROSS:-mips-linux-gnu-}
outputs=(loader.bin loader.link.elf loader.map payload.lzma loader.elf)   # loader.elf last

die() { echo "mkimage: $*" >&2; exit 1; }
hex() { printf '0x%08X' "$1"; }   # as lzma_pack and mkbootelf print addresses

# number NAME VALUE: prints VALUE as a decimal number, or refuses it. A
# leading 0 is refused rather than read as octal.
number() {
  local name=$1 v=$2
  if [[ "$v" =~ ^(0|[1-9][0-9]{0,11})$ ]]; then echo $((10#$v))
  elif [[ "$v" =~ ^0[xX]([0-9a-fA-F]{1,10})$ ]]; then echo $((16#${BASH_REMATCH[1]}))
  else die "$name '$v' is not a number: give it in decimal or as 0x hexadecimal"
  fi
}

while [ $# -gt 0 ]; do
  case "$1" in
    --kernel|--payload|--out|--ram-size|--lc|--lp|--pb|--dict)
      [ $# -ge 2 ] || die "$1 needs a value" ;;&
    --kernel) kernel=$2; shift 2 ;;
    --payload) payload=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --ram-size) ram_size=$(number RAM_SIZE "$2"); shift 2 ;;
    --lc) pack_args+=(--lc "$(number LC "$2")"); shift 2 ;;
    --lp) pack_args+=(--lp "$(number LP "$2")"); shift 2 ;;
    --pb) pack_args+=(--pb "$(number PB "$2")"); shift 2 ;;
    --dict) pack_args+=(--dict "$(number DICT "$2")"); shift 2 ;;
    --check-settings) check_only=1; shift ;;
    *) die "unknown option '$1'" ;;
  esac
done

# The settings, named as `make image` takes them.
[ -n "$out" ] || die "OUT: no output directory given"
[ -n "$kernel$payload" ] || die "KERNEL: no kernel image given"
# The LZMA settings' ranges are lzma_pack's to check.
[ -z "$ram_size" ] || { [ "$ram_size" -ge 1 ] && [ "$ram_size" -le 536870912 ]; } \
  || die "RAM_SIZE $ram_size is out of range: 1 to 536870912 bytes (KSEG0 reaches 512 MiB)"

# The kernel must be a regular file (a device or a FIFO could be read forever).
input=${kernel:-$payload}
what=$([ -n "$kernel" ] && echo KERNEL || echo payload)
[ -e "$input" ] || die "$what '$input': No such file or directory"
[ -f "$input" ] || die "$what '$input' is not a regular file"
[ -r "$input" ] || die "$what '$input': Permission denied"

# OUT and the files in it must be what they seem: a directory, and files.
[ ! -e "$out" ] || [ -d "$out" ] || die "OUT '$out' is not a directory"
for f in "${outputs[@]}"; do
  [ ! -e "$out/$f" ] || [ -f "$out/$f" ] || die "OUT '$out/$f' is not a regular file: move it away first"
done
[ -z "$check_only" ] || exit 0

[ -f "$objects" ] || die "the loader objects are not built ($objects): run 'make target'"
[ -f "$script" ] || die "the linker script is not built ($script): run 'make target'"
objects=$(realpath "$objects") script=$(realpath "$script")

# The work directory lives inside OUT, so that the files are renamed into
# place, never copied across filesystems. If OUT is new and the build fails,
# OUT goes again.
made_out= work=
cleanup() {
  trap '' INT TERM   # a second Ctrl-C must not cut the clean-up short
  [ -z "$work" ] || rm -rf "$work"
  if [ -n "$made_out" ] && [ ! -e "$out/loader.elf" ]; then rmdir "$out" 2>/dev/null || true; fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
if [ ! -d "$out" ]; then made_out=1; mkdir -p "$out"; fi
# A work directory that a killed build left behind goes now; one of a build
# still running stays.
for old in "$out"/.mkimage.*; do
  if [ -d "$old" ] && ! kill -0 "${old##*.}" 2>/dev/null; then rm -rf "$old"; fi
done
work=$out/.mkimage.$$
mkdir "$work"

if [ -n "$payload" ]; then
  cp -- "$payload" "$work/payload.lzma"
else
  "$bin_dir/lzma_pack" "${pack_args[@]}" -- "$kernel" "$work/payload.lzma"
fi
payload_len=$(stat -c %s "$work/payload.lzma")
[ "$payload_len" -ge 18 ] \
  || die "payload of $payload_len bytes is shorter than its 13-byte header and the 5 first coded bytes"

# The payload goes in as an object of its own; the link places it and lays
# out everything behind it.
(cd "$work" && "${cross}objcopy" -I binary -O elf32-tradbigmips -B mips \
    --rename-section .data=.payload,alloc,load,readonly,data,contents payload.lzma payload.o)
# Linked from inside the work directory, so that the map names payload.o
# alone: two builds of the same input give the same files.
(cd "$work" && "${cross}ld" -EB -T "$script" --gc-sections --orphan-handling=error -Map loader.map \
    ${ram_size:+--defsym RAM_SIZE=$ram_size} \
    -o loader.link.elf payload.o --whole-archive "$objects" --no-whole-archive)

# The layout, as the link made it.
declare -A sym
while read -r value _ name; do
  sym[$name]=$((16#$value & 0xffffffff))   # nm may print 64-bit, sign-extended values
done < <("${cross}nm" --defined-only "$work/loader.link.elf")
for s in IMAGE_LOAD_ADDR IMAGE_LINK_ADDR IMAGE_COPY_SIZE PAYLOAD_START BSS_START STACK_TOP RAM_SIZE RAM_END; do
  [ -n "${sym[$s]:-}" ] || die "the link defines no $s: is $script the loader's linker script?"
done
load=${sym[IMAGE_LOAD_ADDR]} base=${sym[IMAGE_LINK_ADDR]} copy=${sym[IMAGE_COPY_SIZE]}
stack_top=${sym[STACK_TOP]} ram_end=${sym[RAM_END]}
ram_bytes=${sym[RAM_SIZE]}
room=$(( base - load ))

# The limits, each with its real cause and figures.
[ "$copy" -le "$room" ] \
  || die "image too large: loader, payload and gap take $copy bytes, over the $room bytes ($(hex $room)) between the load address $(hex "$load") and the loader at $(hex "$base")"
# A ready-made payload is taken as it is, RAM or not: tests boot such images
# to see the loader's own RAM check.
if [ -z "$payload" ]; then
  [ "$ram_end" -gt "$base" ] \
    || die "RAM_SIZE $ram_bytes: the board's RAM ends at $(hex "$ram_end"), below the loader at $(hex "$base")"
  [ "$stack_top" -le "$ram_end" ] \
    || die "image does not fit in RAM: the loader copied to $(hex "$base") takes $copy bytes, and with its BSS and stack ends at $(hex "$stack_top"), past the end of the board's $ram_bytes bytes of RAM at $(hex "$ram_end")"
  # The decoder workspace above the stack grows with lc + lp, which the
  # payload's first byte holds (lc + 9 lp + 45 pb).
  props=$(od -An -tu1 -N1 "$work/payload.lzma" | tr -d ' ')
  lc=$(( props % 9 )) lp=$(( props / 9 % 5 ))
  cells=$(( 1846 + (768 << (lc + lp)) ))
  need=$(( stack_top + 4 * cells ))
  [ "$need" -le "$ram_end" ] \
    || die "RAM too small for the decoder with lc $lc + lp $lp: its workspace of $((4 * cells)) bytes ends at $(hex $need), past the end of the board's $ram_bytes bytes of RAM at $(hex "$ram_end")"
fi

"${cross}objcopy" -O binary -j .image "$work/loader.link.elf" "$work/loader.bin"
"$bin_dir/mkbootelf" -- "$work/loader.bin" "$work/loader.elf"
rm -f "$work/payload.o"

# Into place: the old loader.elf goes first, the new one comes last.
trap '' INT TERM   # a few renames: let them finish
rm -f "$out/loader.elf"
for f in "${outputs[@]}"; do
  mv -fT "$work/$f" "$out/$f"
done
trap 'exit 130' INT
trap 'exit 143' TERM
printf 'mkimage: %s/loader.elf: %d bytes of image (payload %d bytes at %s), BSS at %s, stack top %s\n' \
  "$out" "$(stat -c %s "$out/loader.bin")" "$payload_len" "$(hex "${sym[PAYLOAD_START]}")" \
  "$(hex "${sym[BSS_START]}")" "$(hex "$stack_top")"
