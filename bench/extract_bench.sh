#!/bin/sh
# Extraction (into an empty folder, then again over the tree it left) and comparison of
# archives with many small members, at doubling sizes, so that the time per member shows
# whether any step grows with the number of members, and the peak memory per member what
# the run's table of DOS names costs.
# Usage: bench/extract_bench.sh [program] (default build/archiver-pc98); BENCH_MEMBERS sets
# the sizes (default "12500 25000 50000 100000"; doc/benchmarks.md has 10000 to 1000000).
set -eu
program=$(realpath "${1:-build/archiver-pc98}")
work=$(mktemp -d)
trap 'chmod -R u+rwx "$work"; rm -rf "$work"' EXIT

make_archive() {  # members, archive
  python3 - "$1" "$2" <<'PY'
import io, sys, tarfile
count, path = int(sys.argv[1]), sys.argv[2]
with tarfile.open(path, "w", format=tarfile.USTAR_FORMAT) as archive:
    for i in range(count):
        data = b"member %d\n" % i
        info = tarfile.TarInfo("d%03d/f%05d.txt" % (i // 1000, i))
        info.size, info.mtime, info.mode = len(data), 700000000, 0o644
        archive.addfile(info, io.BytesIO(data))
PY
}

# Prints the seconds and the peak resident KiB of one run of the command (0 KiB without
# /usr/bin/time, Debian's package time).
measure() {  # command...
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -o "$work/time" -f '%e %M' "$@" >/dev/null 2>&1 || true
    cat "$work/time"
  else
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || true
    end=$(date +%s.%N)
    echo "$(echo "$end - $start" | bc) 0"
  fi
}

printf '%8s  %9s  %12s  %9s  %9s  %12s  %9s  %12s  %9s\n' members "x seconds" "x us/member" \
  "x KiB" "over s" "over us/mem" "k seconds" "k us/member" "k KiB"
for members in ${BENCH_MEMBERS:-12500 25000 50000 100000}; do
  make_archive "$members" "$work/a.tar"
  rm -rf "$work/out" && mkdir "$work/out"
  x=$(cd "$work/out" && measure env TZ=UTC "$program" -xf "$work/a.tar")
  # Every file is there already: each is replaced.
  o=$(cd "$work/out" && measure env TZ=UTC "$program" -xf "$work/a.tar")
  k=$(cd "$work/out" && measure env TZ=UTC "$program" -kf "$work/a.tar")
  set -- $x $o $k
  printf '%8d  %9.2f  %12.1f  %9d  %9.2f  %12.1f  %9.2f  %12.1f  %9d\n' "$members" "$1" \
    "$(echo "$1 * 1000000 / $members" | bc -l)" "$2" "$3" \
    "$(echo "$3 * 1000000 / $members" | bc -l)" "$5" \
    "$(echo "$5 * 1000000 / $members" | bc -l)" "$6"
done
