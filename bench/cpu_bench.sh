#!/bin/sh
# Processor time (user + system, all threads) and instructions of archiver-pc98 against GNU
# tar on the small-file rows: create, list -tv, extract into an empty folder (tar -xo) and
# compare (-k; tar -d) of 20,000 files of 1-8 KiB, and extract of 100,000 zero-length
# members (BENCH_ZERO, default 100000: the numbers of zero-length members, a row each, in
# folders of 1,000; callgrind counts only rows of at most 100,000); every row on all
# processors and under `taskset -c 0`. Times are the median of BENCH_RUNS runs (default
# 5), the two programs taking turns; they depend on the machine's load. Instructions come
# from callgrind (every thread counted; BENCH_CALLGRIND=0 skips them) and do not. The
# workloads are built under BENCH_DIR as compare.sh builds them.
#   sh bench/cpu_bench.sh [build folder]     (default: build; needs valgrind)
# A benchmark, not a test: it prints figures and fails only when a program fails.
set -eu
. "$(dirname "$0")/lib.sh"
ours=$(cd "${1:-build}" && pwd)/archiver-pc98
tar=/usr/bin/tar
runs=${BENCH_RUNS:-5}
callgrind=${BENCH_CALLGRIND:-1}
start_work archiver-cpu
make_tree small 20 1000 1024 8192
zero_sizes=${BENCH_ZERO:-100000}
date_files small
"$ours" -c -f small.tar small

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
    pin=""
    [ $cpus = one ] && pin=0
    o_cpu="" t_cpu="" o_wall="" t_wall=""
    n=0
    while [ $n -lt "$runs" ]; do
      sh -c "$2"
      time_once "$3"
      o_cpu="$o_cpu $cpu_ms" o_wall="$o_wall $wall_ms"
      sh -c "$2"
      time_once "$4"
      t_cpu="$t_cpu $cpu_ms" t_wall="$t_wall $wall_ms"
      n=$((n + 1))
    done
    pin=""
    oc=$(median_of $o_cpu)
    tc=$(median_of $t_cpu)
    oe=$(median_of $o_wall)
    te=$(median_of $t_wall)
    ins="-"
    if [ $cpus = all ]; then ins="$(instructions "$2" "$3") / $(instructions "$2" "$4")"; fi
    printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' "$1" $cpus "$oc" "$tc" \
      "$(ratio "$oc" "$tc")" "$oe" "$te" "$(ratio "$oe" "$te")" "$ins"
  done
}
fresh="chmod -R u+rwx x 2>/dev/null; rm -rf x; mkdir x"
row "create, 20,000 files" "rm -f out.tar" "$ours -c -f out.tar small" "$tar -cf out.tar small"
row "list -tv, 20,000 files" ":" "$ours -t -v -f small.tar" "$tar -tvf small.tar"
row "extract, 20,000 files" "$fresh" "cd x && $ours -x -f ../small.tar" \
  "cd x && $tar -xof ../small.tar"
row "compare, 20,000 files" ":" "$ours -k -f small.tar" "$tar -df small.tar"
# The zero-length archives are built one at a time, so that only one tree of them stands.
for members in $zero_sizes; do
  make_tree zero $((members / 1000)) 1000 0 0
  date_files zero
  "$ours" -c -f zero.tar zero
  rm -rf zero
  counted=$callgrind
  [ "$members" -le 100000 ] || callgrind=0
  label=$(echo "$members" | sed -e :a -e 's/\([0-9]\)\([0-9]\{3\}\)\($\|,\)/\1,\2\3/; ta')
  row "extract, $label zero-length" "$fresh" "cd x && $ours -x -f ../zero.tar" \
    "cd x && $tar -xof ../zero.tar"
  callgrind=$counted
done
