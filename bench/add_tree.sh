#!/bin/sh
# Adding a tree of many small files: prints the time -c takes for 10,000 and 100,000 files,
# in one flat directory and spread over directories of 1,000, so that the growth from the
# one to the other shows whether the work stays linear.
# Usage: bench/add_tree.sh [build folder]   (default: build)
set -eu
build=${1:-build}
program=$(cd "$build" && pwd)/archiver-pc98
[ -x "$program" ] || { echo "no $program: build first" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/add-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

# make_tree FOLDER COUNT PER_DIR: COUNT files of 100 bytes, PER_DIR in each directory.
make_tree() {
  python3 - "$1" "$2" "$3" <<'PY'
import os, sys
root, count, per_dir = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
data = b"x" * 99 + b"\n"
for i in range(count):
    d = os.path.join(root, "d%04d" % (i // per_dir))
    if i % per_dir == 0:
        os.makedirs(d)
    with open(os.path.join(d, "f%06d.txt" % i), "wb") as f:
        f.write(data)
PY
}

seconds() {
  start=$(date +%s.%N)
  "$@"
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}

printf '%-10s %-8s %10s %12s %12s\n' files per_dir seconds files/s archive_MB
for layout in "10000 10000" "100000 100000" "10000 1000" "100000 1000"; do
  set -- $layout
  tree="$work/tree-$1-$2"
  mkdir -p "$tree"
  make_tree "$tree/t" "$1" "$2"
  t=$(cd "$tree" && seconds env -i TZ=UTC "$program" -cf "$work/out.tar" t)
  size=$(stat -c %s "$work/out.tar")
  printf '%-10s %-8s %10.3f %12.0f %12.1f\n' "$1" "$2" "$t" "$(echo "$1 / $t" | bc -l)" \
    "$(echo "$size / 1048576" | bc -l)"
  rm -rf "$tree" "$work/out.tar"
done
