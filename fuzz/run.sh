#!/bin/sh
# Runs every fuzz target of a fuzz build for a number of seconds, at most four at a time,
# starting from the seed corpus of the repository (fuzz/corpus/NAME). New inputs that the
# fuzzer finds go to BUILD/corpus/TARGET, never into the repository; crashes, hangs and
# sanitizer reports go to BUILD/artifacts/. Prints one line of figures per target and exits
# non-zero when any target failed.
#   sh fuzz/run.sh BUILD SECONDS
set -eu
build=$(cd "$1" && pwd)
seconds=$2
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$build/logs" "$build/artifacts"

run_one() {
  target=$1
  # The disk image target exists once per machine; both start from the same seeds.
  seeds=$(echo "$target" | sed -e 's/_int13_fuzz$//' -e 's/_fuzz$//')
  mkdir -p "$build/corpus/$target"
  # A target may bring a dictionary of the words its input format is made of.
  dict=""
  [ -f "$here/$seeds.dict" ] && dict="-dict=$here/$seeds.dict"
  if "$build/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 $dict \
      -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" \
      "$build/corpus/$target" "$here/corpus/$seeds" >"$build/logs/$target.log" 2>&1; then
    result=ok
  else
    result=FAILED
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/logs/$target.log")
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$build/logs/$target.log")
  printf '%-26s %-6s %10s runs %8s runs/s in %ss\n' "$target" "$result" "${runs:-?}" \
    "${speed:-?}" "$seconds"
  [ "$result" = ok ] || { echo "  see $build/logs/$target.log"; return 1; }
}

# Four at a time: the machine is shared.
pids=""
passed=0
failed=0
for target in $(cat "$build/targets.txt"); do
  run_one "$target" &
  pids="$pids $!"
  set -- $pids
  if [ $# -ge 4 ]; then
    if wait "$1"; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
    shift
    pids="$*"
  fi
done
for pid in $pids; do
  if wait "$pid"; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
