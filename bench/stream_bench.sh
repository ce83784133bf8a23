#!/bin/sh
# Moves a 256 MB member through the archive stream and prints, for each blocking factor,
# how long creating, listing, extracting and comparing take, and how many read and write
# calls the archive saw per buffer-full (one each, when strace is there). Then writes the
# member across two DOS-file volumes of 160 MB each and reads them back.
#   sh bench/stream_bench.sh [build folder]     (default: build)
set -e
build=${1:-build}
program=$(cd "$build" && pwd)/archiver-pc98
. "$(dirname "$0")/lib.sh"
start_work archiver-stream
mkdir out
head -c 268435456 /dev/zero | tr '\0' 'x' > big.bin
size=268435456

seconds() { awk "BEGIN { printf \"%.3f\", $2 - $1 }"; }
rate() { awk "BEGIN { printf \"%.0f\", $size / 1048576 / ($2 - $1) }"; }

timed() {
  label=$1
  shift
  start=$(date +%s.%N)
  "$@" > /dev/null 2>&1
  end=$(date +%s.%N)
  printf '  %-28s %8s s %6s MB/s\n' "$label" "$(seconds "$start" "$end")" "$(rate "$start" "$end")"
}

# Calls on the archive's descriptor per buffer-full of a run.
calls() {
  what=$1
  record=$2
  shift 2
  if ! command -v strace > /dev/null; then
    return
  fi
  strace -f -e trace="$what" -o trace "$@" > /dev/null 2>&1 || true
  count=$(grep -c "^[0-9]* *$what(3," trace || true)
  printf '  %-28s %8d calls %6.2f per buffer-full\n' "$what on the archive" "$count" \
    "$(awk "BEGIN { print $count / (($size + 2048) / $record) }")"
}

for blocking in 20 63; do
  record=$((blocking * 512))
  echo "blocking $blocking ($record bytes)"
  timed "create (-c)" "$program" -cbf "$blocking" big.tar big.bin
  timed "list (-t)" "$program" -tbf "$blocking" big.tar
  timed "compare (-k)" "$program" -kbf "$blocking" big.tar
  (cd out && timed "extract (-x)" "$program" -xbf "$blocking" ../big.tar)
  calls write "$record" "$program" -cbf "$blocking" big.tar big.bin
  calls read "$record" "$program" -tbf "$blocking" big.tar
  rm -f big.tar out/big.bin
done

echo "two volumes of 160 MB (blocking 20)"
start=$(date +%s.%N)
(trap '' XFSZ; ulimit -f 327680; "$program" -cMyf v1 -f v2 big.bin)
end=$(date +%s.%N)
printf '  %-28s %8s s %6s MB/s\n' "create across volumes" "$(seconds "$start" "$end")" \
  "$(rate "$start" "$end")"
ls -l v1 v2 | awk '{ printf "  %-28s %8d bytes\n", $9, $5 }'
(cd out && timed "extract across volumes" "$program" -xyf ../v1 -f ../v2)
cmp big.bin out/big.bin && echo "  read back whole"
