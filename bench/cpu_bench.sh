#!/bin/sh
# Processor time (user + system, all threads) and instructions of archiver-pc98 against GNU
# tar on the small-file rows: create, list -tv, extract into an empty folder (tar -xo) and
# compare (-k; tar -d) of 20,000 files of 1-8 KiB, and extract of 100,000 zero-length
# members; every row on all processors and under `taskset -c 0`. Times are the median of
# BENCH_RUNS runs (default 5), the two programs taking turns; they depend on the machine's
# load. Instructions come from callgrind (every thread counted; BENCH_CALLGRIND=0 skips
# them) and do not.
#   sh bench/cpu_bench.sh [build folder]     (default: build; needs /usr/bin/time, valgrind)
# A benchmark, not a test: it prints figures and fails only when a program fails.
set -eu
ours=$(cd "${1:-build}" && pwd)/archiver-pc98
tar=/usr/bin/tar
runs=${BENCH_RUNS:-5}
callgrind=${BENCH_CALLGRIND:-1}
work=$(mktemp -d "${BENCH_DIR:-${TMPDIR:-/tmp}}/archiver-cpu-XXXXXX")
trap 'chmod -R u+rwx "$work" 2>/dev/null; rm -rf "$work"' EXIT INT TERM
cd "$work"
export TZ=UTC
unset TAPE TARDEV TAR
perl -e '
  my $seed = 12345;
  mkdir "small" or die;
  for my $d (0 .. 19) {
    mkdir sprintf("small/d%02d", $d) or die;
    for my $f (0 .. 999) {
      $seed = ($seed * 16807) % 2147483647;
      my $size = 1024 + $seed % 7169;
      open(my $o, ">", sprintf("small/d%02d/f%04d.dat", $d, $f)) or die;
      print $o substr(sprintf("%010d ", $seed) x 800, 0, $size); close $o;
    }
  }
  mkdir "zero" or die;
  for my $d (0 .. 99) {
    mkdir sprintf("zero/d%02d", $d) or die;
    for my $f (0 .. 999) { open(my $o, ">", sprintf("zero/d%02d/f%04d.dat", $d, $f)) or die }
  }'
find small zero -exec touch -h -d @1600000000 {} +
"$ours" -c -f small.tar small
"$ours" -c -f zero.tar zero

# One measured run: prints "user+sys elapsed" in seconds.
one() {  # prep command [taskset...]
  prep=$1
  command=$2
  shift 2
  sh -c "$prep"
  /usr/bin/time -f '%U %S %e' -o "$work/time" "$@" sh -c "$command" >/dev/null 2>&1 || true
  awk '{ printf "%.3f %.3f\n", $1 + $2, $3 }' "$work/time"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# Instructions of one run under callgrind, in millions, all threads.
instructions() {  # prep command
  [ "$callgrind" = 1 ] || { echo "-"; return; }
  sh -c "$1"
  valgrind --tool=callgrind --trace-children=yes --callgrind-out-file="$work/cg.%p" sh -c "$2" \
    >/dev/null 2>"$work/cg.log" || true
  total=$(awk '/Collected :/ { n += $4 } END { print n + 0 }' "$work/cg.log")
  rm -f "$work"/cg.*
  echo $((total / 1000000))
}

printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' row cpus "ours cpu s" "tar cpu s" \
  "cpu ratio" "ours elapsed s" "tar elapsed s" "elapsed ratio" "instructions M ours / tar"
printf '|---|---|---:|---:|---:|---:|---:|---:|---:|\n'
row() {  # label prep ours-command tar-command
  for cpus in all one; do
    set -- "$1" "$2" "$3" "$4"
    [ $cpus = one ] && set -- "$@" taskset -c 0
    : > "$work/o"
    : > "$work/t"
    n=0
    while [ $n -lt "$runs" ]; do
      one "$2" "$3" ${5:+"$5" "$6" "$7"} >> "$work/o"
      one "$2" "$4" ${5:+"$5" "$6" "$7"} >> "$work/t"
      n=$((n + 1))
    done
    oc=$(cut -d' ' -f1 "$work/o" | median)
    tc=$(cut -d' ' -f1 "$work/t" | median)
    oe=$(cut -d' ' -f2 "$work/o" | median)
    te=$(cut -d' ' -f2 "$work/t" | median)
    ins="-"
    if [ $cpus = all ]; then ins="$(instructions "$2" "$3") / $(instructions "$2" "$4")"; fi
    printf '| %s | %s | %s | %s | %.2f | %s | %s | %.2f | %s |\n' "$1" $cpus "$oc" "$tc" \
      "$(echo "$oc $tc" | awk '{ print ($2 > 0 ? $1 / $2 : 0) }')" "$oe" "$te" \
      "$(echo "$oe $te" | awk '{ print ($2 > 0 ? $1 / $2 : 0) }')" "$ins"
  done
}
fresh="chmod -R u+rwx x 2>/dev/null; rm -rf x; mkdir x"
row "create, 20,000 files" "rm -f out.tar" "$ours -c -f out.tar small" "$tar -cf out.tar small"
row "list -tv, 20,000 files" ":" "$ours -t -v -f small.tar" "$tar -tvf small.tar"
row "extract, 20,000 files" "$fresh" "cd x && $ours -x -f ../small.tar" \
  "cd x && $tar -xof ../small.tar"
row "compare, 20,000 files" ":" "$ours -k -f small.tar" "$tar -df small.tar"
row "extract, 100,000 zero-length" "$fresh" "cd x && $ours -x -f ../zero.tar" \
  "cd x && $tar -xof ../zero.tar"
