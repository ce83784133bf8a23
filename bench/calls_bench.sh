#!/bin/sh
# Counts the system calls per file (strace -c -f, every thread) of creating, extracting into
# an empty folder, extracting over the tree that left, and comparing 2,000 small files, for
# archiver-pc98 and GNU tar, and prints them side by side. Counts, not times: they do not
# depend on the machine's load. Failed calls are counted in, and shown in parentheses.
#   sh bench/calls_bench.sh [build folder]     (default: build; needs strace)
set -eu
program=$(cd "${1:-build}" && pwd)/archiver-pc98
tar=/usr/bin/tar
command -v strace >/dev/null || { echo "needs strace" >&2; exit 1; }
work=$(mktemp -d)
trap 'chmod -R u+rwx "$work"; rm -rf "$work"' EXIT
cd "$work"
export TZ=UTC
perl -e 'mkdir "tree"; for my $d (0 .. 1) { mkdir sprintf("tree/d%02d", $d);
  for my $f (0 .. 999) { open(my $o, ">", sprintf("tree/d%02d/f%04d.dat", $d, $f)) or die;
  print $o "x" x (100 + $f * 7); close $o } }'
find tree -exec touch -h -d @1600000000 {} +
files=2000
"$program" -c -f a.tar tree

# The calls per file of one run: the calls made at least once per twenty files, by name.
count() {  # label command...
  label=$1
  shift
  strace -c -f -o "$work/counts" "$@" >/dev/null 2>&1 || true
  awk -v n=$files -v label="$label" '
    $NF == "total" { total = $4 }
    NR > 2 && $1 !~ /^-/ && $NF != "total" {
      errors = NF == 6 ? $5 : 0
      if ($4 / n >= 0.05) line = line sprintf(" %s %.2f%s", $NF, $4 / n,
                                              errors > 0 ? sprintf(" (%.2f)", errors / n) : "")
    }
    END { printf "%-22s %6.2f  %s\n", label, total / n, line }' "$work/counts"
}

printf '%-22s %6s  %s\n' "run" "calls" "per file, by call"
rm -f out.tar
count "ours: create" "$program" -c -f out.tar tree
rm -f out.tar
count "tar: create" "$tar" -cf out.tar tree
mkdir ours theirs
cd ours
count "ours: extract" "$program" -x -f ../a.tar
count "ours: extract over" "$program" -x -f ../a.tar
cd ../theirs
count "tar: extract" "$tar" -xof ../a.tar
count "tar: extract over" "$tar" -xof ../a.tar
cd ..
count "ours: compare" "$program" -k -f a.tar
count "tar: compare" "$tar" -df a.tar
