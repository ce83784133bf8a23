#!/bin/sh
# Fills a diskette image of each standard format and kind (raw, FDI, D88, NFD, NFD r1, DCP,
# DIP, FDD, IMD) with one archive,
# then lists and compares it, and prints how long each run takes and how many system calls
# the image saw for the BIOS requests (one each, where its layout allows it, and for an image
# with a header one read of it before each, which sees that no other program has changed the
# image; needs strace).
#   sh bench/floppy_bench.sh [build folder]     (default: build)
set -e
build=${1:-build}
build=$(cd "$build" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

seconds() { awk "BEGIN { printf \"%.3f\", $2 - $1 }"; }

timed() {
  label=$1
  shift
  start=$(date +%s.%N)
  "$@" > /dev/null 2>&1 || true
  end=$(date +%s.%N)
  printf '    %-10s %6s s' "$label" "$(seconds "$start" "$end")"
}

# System calls on the image file, against the BIOS requests of the run (each track piece
# of a buffer-full, and the probe); the open adds two reads to recognise the image's format
# and one to keep its header.
calls() {
  if ! command -v strace > /dev/null; then
    echo
    return
  fi
  requests=$1
  shift
  strace -f -e trace=openat,pread64,pwrite64,preadv,pwritev -o trace "$@" > /dev/null 2>&1 || true
  fd=$(grep 'disk.img' trace | grep -o '= [0-9]*$' | tail -1 | cut -c3-)
  count=$(grep -c -E "p(read|write)(64|v)\\($fd," trace || true)
  printf '   %5d calls on the image for %5d requests\n' "$count" "$((requests + 1))"
}

for entry in 2hd:L:1024:16:154 2hc:L:512:15:160 144:L:512:18:160 2dd:S:512:9:160 640:S:512:8:160; do
  size=${entry%%:*}
  geometry=":0:${entry#*:}:0:0"
  blocks=$(echo "$entry" | awk -F: '{ print $4 * $5 }')
  # A member that leaves room for its header and the end mark on a full volume.
  head -c $(((blocks - 4) * 512)) /dev/urandom > fill.bin
  per_track=$(echo "$entry" | awk -F: '{ print $4 }')
  # Buffer-fulls of 20 blocks cut at track ends: one request per track piece.
  requests=$(awk "BEGIN { n = 0; for (b = 0; b < $blocks; b += 20) { e = b + 20; if (e > $blocks) e = $blocks; n += int((e - 1) / $per_track) - int(b / $per_track) + 1 } print n }")
  echo "$size ($geometry, $((blocks * 512)) bytes)"
  for kind in raw fdi d88 nfd nfd1 dcp dip fdd imd; do
    # DIP holds only 2HD; a blank IMD is written anew in full at the first write.
    "$build/fdimage" -f "$kind" "$size" disk.img 2> /dev/null || continue
    printf '  %-4s\n' "$kind"
    export TARFD0="$work/disk.img"
    timed create "$build/archiver-pc98" -cf "$geometry" fill.bin
    calls "$requests" "$build/archiver-pc98" -cf "$geometry" fill.bin
    timed list "$build/archiver-int13" -tf "$geometry"
    calls "$requests" "$build/archiver-int13" -tf "$geometry"
    timed compare "$build/archiver-pc98" -kf "$geometry"
    echo
  done
done
