#!/usr/bin/env bash
# Builds a boot image around a raw kernel image:
#   OUT/loader.bin       the raw boot image (loader + payload), linked at 0x81800000
#   OUT/loader.elf       the boot image file the firmware loads at 0x80060000
#   OUT/loader.link.elf  the linked loader with all its symbols (for the bench and debuggers)
#   OUT/loader.map       the link map
#   OUT/payload.lzma     the payload stream
# Nothing is written to OUT unless every step and every check passed.
#
# usage: mkimage.sh --kernel FILE --out DIR [--ram-size BYTES] [--lc N --lp N --pb N --dict BYTES]
#        mkimage.sh --payload FILE --out DIR ...   (a ready-made payload stream, taken as it is:
#                                                   for tests that need unusual headers)
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
kernel= payload= out= ram_size=33554432 lc=1 lp=2 pb=2 dict=8388608
bin_dir=${VELKARO_BIN_DIR:-$top/build/bin}
objects=${VELKARO_LOADER_A:-$top/build/target/loader.a}
cross=${CROSS:-mips-linux-gnu-}

die() { echo "mkimage: $*" >&2; exit 1; }
while [ $# -gt 0 ]; do
  case "$1" in
    --kernel) kernel=$2; shift 2 ;;
    --payload) payload=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --ram-size) ram_size=$2; shift 2 ;;
    --lc) lc=$2; shift 2 ;;
    --lp) lp=$2; shift 2 ;;
    --pb) pb=$2; shift 2 ;;
    --dict) dict=$2; shift 2 ;;
    *) die "unknown option '$1'" ;;
  esac
done
[ -n "$out" ] || die "no output directory given (--out DIR)"
[ -n "$kernel$payload" ] || die "no kernel image given (--kernel FILE)"
[ -f "$objects" ] || die "the loader objects are not built ($objects): run 'make target'"
[[ "$ram_size" =~ ^[0-9]+$ ]] && [ "$ram_size" -gt 0 ] && [ "$ram_size" -le 536870912 ] \
  || die "RAM size '$ram_size' is not a byte count between 1 and 536870912 (KSEG0 holds 512 MiB)"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

if [ -n "$payload" ]; then
  [ -r "$payload" ] || die "cannot read payload '$payload'"
  cp "$payload" "$tmp/payload.lzma"
else
  "$bin_dir/lzma_pack" --lc "$lc" --lp "$lp" --pb "$pb" --dict "$dict" "$kernel" "$tmp/payload.lzma" || exit 1
fi
payload_len=$(stat -c %s "$tmp/payload.lzma")

LOADER_BASE=$((0x81800000)); KERNEL_LOAD_ADDR=$((0x80060000)); KSEG0=$((0x80000000))
ram_end=$(( KSEG0 + ram_size ))

link() {  # link <payload file> <output elf>
  printf '\t.section .payload, "a", @progbits\n\t.incbin "%s"\n' "$1" > "$tmp/payload.S"
  "${cross}as" -EB -march=mips32r2 -msoft-float -o "$tmp/payload.o" "$tmp/payload.S"
  "${cross}ld" -EB -T "$top/boot/loader.ld" --gc-sections -Map "$tmp/loader.map" \
      --defsym RAM_END=$(printf '0x%08x' "$ram_end") \
      -o "$2" "$tmp/payload.o" --whole-archive "$objects" --no-whole-archive
}
sym() { "${cross}nm" "$1" | awk -v s="$2" '$3 == s { print "0x" $1 }'; }

# A first link with a placeholder payload tells where the payload starts, so
# that the limits can be checked, with their figures, before the real link.
head -c 18 /dev/zero > "$tmp/placeholder"
link "$tmp/placeholder" "$tmp/probe.elf"
payload_start=$(( $(sym "$tmp/probe.elf" PAYLOAD_START) & 0xffffffff ))  # nm prints 64-bit, sign-extended
payload_end=$(( payload_start + payload_len ))
bss_start=$(( (payload_end + 31) & ~31 ))
stack_top=$(( bss_start + 32 + 0x2000 ))
copy_len=$(( bss_start - LOADER_BASE ))
room=$(( LOADER_BASE - KERNEL_LOAD_ADDR ))

[ "$payload_len" -ge 18 ] \
  || die "payload of $payload_len bytes is shorter than its 13-byte header and the 5 first coded bytes"
[ "$copy_len" -le "$room" ] \
  || die "image too large: loader, payload and gap take $copy_len bytes, over the $room bytes (0x017A0000) between the load address 0x80060000 and the loader at 0x81800000"

if [ -z "$payload" ]; then
  # The decoder workspace above the stack grows with lc + lp.
  cells=$(( 1846 + (768 << (lc + lp)) ))
  need=$(( stack_top + 4 * cells - KSEG0 ))
  [ "$need" -le "$ram_size" ] \
    || die "RAM too small: lc $lc + lp $lp need RAM up to $need bytes (decoder workspace of $((4 * cells)) bytes ending at $(printf '0x%08x' $((stack_top + 4 * cells)))), the board has $ram_size"
fi

link "$tmp/payload.lzma" "$tmp/loader.link.elf"
"${cross}objcopy" -O binary -j .image "$tmp/loader.link.elf" "$tmp/loader.bin"
"$bin_dir/mkbootelf" "$tmp/loader.bin" "$tmp/loader.elf" || exit 1

mkdir -p "$out"
for f in loader.bin loader.elf loader.link.elf loader.map payload.lzma; do
  mv -f "$tmp/$f" "$out/$f"
done
printf 'mkimage: %s/loader.elf: %d bytes of image (payload %d bytes at 0x%08x), BSS at 0x%08x, stack top 0x%08x\n' \
  "$out" "$(stat -c %s "$out/loader.bin")" "$payload_len" "$payload_start" "$bss_start" "$stack_top"
