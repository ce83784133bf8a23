#!/bin/sh
# The cost of the progress line: reads a 512 MB member from a pipe (one medium call a record,
# the most calls per byte) and from a regular file, with standard error on a terminal (a
# pseudo-terminal of script(1), where the line is kept up) and in a pipe (where it is never
# drawn), and prints the times side by side, and how often the clock was read (strace).
#   sh bench/progress_bench.sh [build folder]     (default: build)
set -e
build=${1:-build}
program=$(cd "$build" && pwd)/archiver-pc98
. "$(dirname "$0")/lib.sh"
start_work archiver-progress
head -c 536870912 /dev/zero | tr '\0' 'x' > big.bin
"$program" -cf big.tar big.bin
rm big.bin

seconds() { awk "BEGIN { printf \"%.3f\", $2 - $1 }"; }

# The shell command line run both ways; its standard output is thrown away.
timed() {
  label=$1
  line=$2
  # Both under script(1), so that only where standard error goes differs.
  start=$(date +%s.%N)
  script -q -e -c "$line 2>/dev/null" /dev/null > /dev/null || true
  end=$(date +%s.%N)
  piped=$(seconds "$start" "$end")
  start=$(date +%s.%N)
  script -q -e -c "$line 2>/dev/tty" /dev/null > /dev/null || true
  end=$(date +%s.%N)
  printf '  %-34s no terminal %7s s   terminal %7s s\n' "$label" "$piped" \
    "$(seconds "$start" "$end")"
}

echo "512 MB member"
timed "list (-t) from a pipe" "cat big.tar | '$program' -tf -"
timed "list (-t) of the file" "'$program' -tf big.tar"
timed "extract (-xO) from a pipe" "cat big.tar | '$program' -xOf - > /dev/null"
if command -v strace > /dev/null; then
  # The clock is read through the vDSO, which strace does not see: count the redraws,
  # the writes of the line, instead.
  script -q -e -c "cat big.tar | strace -o trace -e trace=write '$program' -tf - 2>/dev/tty" \
    /dev/null > /dev/null
  printf '  %-34s %d writes on standard error\n' "list from a pipe, terminal" \
    "$(grep -c '^write(2,' trace || true)"
fi
