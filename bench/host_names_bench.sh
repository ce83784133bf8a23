#!/bin/sh
# What converting names for a UTF-8 host costs: creating, extracting and comparing a tree of
# 20,000 files, once in the C locale and once under C.UTF-8, with ASCII names and with
# Japanese ones. The Japanese tree is named in Shift-JIS bytes for the C locale and in UTF-8
# for the UTF-8 run, so that both runs do the same work inside and write the same archive;
# what differs is the conversion alone. Each figure is the best of several runs.
# Usage: bench/host_names_bench.sh [build folder] [runs]   (default: build, 5)
set -eu
build=${1:-build}
runs=${2:-5}
program=$(cd "$build" && pwd)/archiver-pc98
[ -x "$program" ] || { echo "no $program: build first" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/host-names-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

# make_tree FOLDER ascii|utf8|sjis: 20 directories of 1,000 files of 100 bytes, 8.3 names.
make_tree() {
  python3 - "$1" "$2" <<'PY'
import os, sys
root, kind = sys.argv[1], sys.argv[2]
def name(text):
    return os.fsencode(text) if kind == "utf8" else text.encode("cp932")
data = b"x" * 99 + b"\n"
for d in range(20):
    folder = os.path.join(os.fsencode(root), name("d%02d" % d if kind == "ascii" else "漢字%02d" % d))
    os.makedirs(folder)
    for f in range(1000):
        leaf = name("f%04d.txt" % f if kind == "ascii" else "かな%04d.txt" % f)
        with open(os.path.join(folder, leaf), "wb") as out:
            out.write(data)
        os.utime(os.path.join(folder, leaf), (700000000, 700000000))
    os.utime(folder, (700000000, 700000000))
os.utime(root, (700000000, 700000000))
PY
}

now() { date +%s.%N; }

# best LOCALE_VAR=VALUE FOLDER WORDS...: the shortest of $runs runs, in seconds. Extraction
# runs in a fresh folder each time; its removal is not counted.
best() {
  setting=$1 folder=$2
  shift 2
  least=""
  i=0
  while [ "$i" -lt "$runs" ]; do
    if [ "$1" = "-xf" ]; then rm -rf "$folder" && mkdir "$folder"; fi
    sync
    start=$(now)
    (cd "$folder" && env -i TZ=UTC "$setting" "$program" "$@" >/dev/null 2>&1) || true
    end=$(now)
    t=$(echo "$end - $start" | bc)
    if [ -z "$least" ] || [ "$(echo "$t < $least" | bc)" -eq 1 ]; then least=$t; fi
    i=$((i + 1))
  done
  echo "$least"
}

printf '%-9s %-8s %10s %10s %8s\n' names step "C s" "UTF-8 s" change
for names in ascii japanese; do
  if [ "$names" = ascii ]; then c_kind=ascii utf8_kind=ascii; else c_kind=sjis utf8_kind=utf8; fi
  mkdir -p "$work/c" "$work/u"
  make_tree "$work/c/t" "$c_kind"
  make_tree "$work/u/t" "$utf8_kind"
  for step in create extract compare; do
    case $step in
      create)
        c=$(best LC_ALL=C "$work/c" -cf "$work/c.tar" t)
        u=$(best LANG=C.UTF-8 "$work/u" -cf "$work/u.tar" t)
        cmp -s "$work/c.tar" "$work/u.tar" || echo "the two archives differ" >&2 ;;
      extract)
        c=$(best LC_ALL=C "$work/cx" -xf "$work/c.tar")
        u=$(best LANG=C.UTF-8 "$work/ux" -xf "$work/c.tar") ;;
      compare)
        c=$(best LC_ALL=C "$work/cx" -kf "$work/c.tar")
        u=$(best LANG=C.UTF-8 "$work/ux" -kf "$work/c.tar") ;;
    esac
    printf '%-9s %-8s %10.3f %10.3f %+7.1f%%\n' "$names" "$step" "$c" "$u" \
      "$(echo "($u - $c) * 100 / $c" | bc -l)"
  done
  rm -rf "$work/c" "$work/u" "$work/cx" "$work/ux" "$work"/*.tar
done
