#!/bin/sh
# Times the two programs against /usr/bin/tar, and against cat as the physical baseline,
# on the same data in one run: several runs each, the median printed, with ratios.
#   sh bench/compare.sh BUILD_DIR
# BENCH_RUNS (default 5) sets the runs per measurement, BENCH_DIR the folder under which
# the workloads are built (default: the system's temporary folder; about 4 GB are needed).
# A benchmark, not a test: it prints figures and fails only when a program fails.
set -eu
build=$(cd "${1:-build}" && pwd)
runs=${BENCH_RUNS:-5}
pc98=$build/archiver-pc98
int13=$build/archiver-int13
tar=/usr/bin/tar
for program in "$pc98" "$int13" "$tar"; do
  [ -x "$program" ] || { echo "missing $program (run make build first)" >&2; exit 1; }
done
work=$(mktemp -d "${BENCH_DIR:-${TMPDIR:-/tmp}}/archiver-bench-XXXXXX")
trap 'chmod -R u+rwx "$work" 2>/dev/null; rm -rf "$work"' EXIT INT TERM
cd "$work"
# The programs read TZ and USER; nothing else of the caller's environment matters here.
export TZ=UTC
unset TAPE TARDEV TAR

echo "Building the workloads in $work ..." >&2
# 20,000 files of 1 to 8 KB in 20 folders, with names that are valid DOS names already, so
# that extraction writes the same names as tar.
perl -e '
  my $seed = 12345;
  for my $d (0 .. 19) {
    my $dir = sprintf("small/d%02d", $d);
    mkdir "small"; mkdir $dir or die "$dir: $!";
    for my $f (0 .. 999) {
      $seed = ($seed * 16807) % 2147483647;
      my $size = 1024 + $seed % 7169;
      open(my $out, ">", sprintf("%s/f%04d.dat", $dir, $f)) or die;
      my $line = sprintf("%s/f%04d.dat %010d ", $dir, $f, $seed) x 4 . "\n";
      print $out substr($line x (int($size / length($line)) + 1), 0, $size);
      close $out;
    }
  }'
# 1 GiB in four files of 256 MiB.
mkdir large
for n in 1 2 3 4; do head -c 268435456 /dev/urandom > large/part$n.bin; done
# 256 MiB of DOS text: CR LF line ends.
mkdir text
perl -e '
  my $line = "The quick brown fox jumps over the lazy dog 0123456789\r\n";
  my $block = $line x 4096;
  my $left = 268435456;
  while ($left > 0) {
    my $piece = $left < length($block) ? substr($block, 0, $left) : $block;
    print $piece; $left -= length($piece);
  }' > text/notes.txt

# The archives that the reading workloads read: one, written by the program, read by all.
"$pc98" -c -f small.tar small
mkdir -p extracted
(cd extracted && "$pc98" -x -f ../small.tar)

# Milliseconds that one run of a shell command line takes; its output discarded.
time_once() {
  start=$(date +%s%N)
  sh -c "$1" >/dev/null 2>&1 || { echo "failed: $1" >&2; exit 1; }
  end=$(date +%s%N)
  echo $(( (end - start) / 1000000 ))
}
# The median of a list of milliseconds, in seconds.
median_of() {
  echo "$@" | tr ' ' '\n' | sort -n |
    awk '{ a[NR] = $1 } END { printf "%.3f", a[int((NR + 1) / 2)] / 1000 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

# Four command lines of one workload, after its preparation (untimed, before every run;
# the workloads that write much begin with sync, so that no run pays for the write-back of
# the one before): their runs take turns, so that a change in the machine's load meets all
# four alike.
# Sets t_1 to t_4 to the medians.
measure() {
  prepare=$1
  l_1="" l_2="" l_3="" l_4=""
  i=0
  while [ $i -lt "$runs" ]; do
    sh -c "$prepare" >/dev/null 2>&1; l_1="$l_1 $(time_once "$2")"
    sh -c "$prepare" >/dev/null 2>&1; l_2="$l_2 $(time_once "$3")"
    sh -c "$prepare" >/dev/null 2>&1; l_3="$l_3 $(time_once "$4")"
    sh -c "$prepare" >/dev/null 2>&1; l_4="$l_4 $(time_once "$5")"
    i=$((i + 1))
  done
  t_1=$(median_of $l_1) t_2=$(median_of $l_2) t_3=$(median_of $l_3) t_4=$(median_of $l_4)
}

rows=""
# One workload: its name, the preparation, the command lines of cat and tar, and that of
# the programs (PROGRAM stands for the program's path). Adds its row to the table.
add_row() {
  echo "  $1 ..." >&2
  measure "$2" "$3" "$4" "$(echo "$5" | sed "s|PROGRAM|$pc98|g")" \
    "$(echo "$5" | sed "s|PROGRAM|$int13|g")"
  rows="$rows$(printf '| %s | %s | %s | %s | %s | %s | %s | %s |' "$1" "$t_1" "$t_2" \
    "$t_3" "$t_4" "$(ratio "$t_3" "$t_2")" "$(ratio "$t_4" "$t_2")" "$(ratio "$t_3" "$t_1")")
"
}

echo "Timing ($runs runs each) ..." >&2
add_row "create, 20,000 small files (1-8 KB)" "rm -f out.tar; sync" \
  "find small -type f -exec cat {} + > out.tar" \
  "$tar -cf out.tar small" \
  "PROGRAM -c -f out.tar small"
add_row "create, 1 GiB in 4 files" "rm -f out.tar; sync" \
  "cat large/part1.bin large/part2.bin large/part3.bin large/part4.bin > out.tar" \
  "$tar -cf out.tar large" \
  "PROGRAM -c -f out.tar large"
add_row "list -tv, small-file archive" ":" \
  "cat small.tar" \
  "$tar -tvf small.tar" \
  "PROGRAM -t -v -f small.tar"
add_row "extract, small-file archive" "chmod -R u+rwx x 2>/dev/null; rm -rf x; mkdir x; sync" \
  "cat small.tar > x/copy" \
  "cd x && $tar -xof ../small.tar" \
  "cd x && PROGRAM -x -f ../small.tar"
add_row "compare (-k; tar -d), small-file archive" ":" \
  "cat small.tar" \
  "cd extracted && $tar -df ../small.tar" \
  "cd extracted && PROGRAM -k -f ../small.tar"

# -a against plain -c of the same file, with cat and tar (which has no -a) beside them.
echo "  -a on 256 MiB of text ..." >&2
measure "rm -f out.tar; sync" "cat text/notes.txt > out.tar" "$tar -cf out.tar text" \
  "$pc98 -c -f out.tar text" "$pc98 -c -a -f out.tar text"
t_text_cat=$t_1 t_text_tar=$t_2 t_text_plain=$t_3 t_text_ascii=$t_4

# The physical baselines of the large-file archive: cat copies inside the kernel
# (copy_file_range), dd moves the bytes through memory in the archive's own records of
# 10,240 bytes, as the programs must.
echo "  copying 1 GiB ..." >&2
measure "rm -f out.tar; sync" "cat large/part1.bin large/part2.bin large/part3.bin large/part4.bin > out.tar" \
  "for f in large/part1.bin large/part2.bin large/part3.bin large/part4.bin; do dd if=\$f bs=10240 status=none; done > out.tar" \
  "$pc98 -c -f out.tar large" "$int13 -c -f out.tar large"
t_copy_cat=$t_1 t_copy_dd=$t_2 t_copy_pc98=$t_3 t_copy_int13=$t_4

cores=$(nproc)
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)
echo
echo "Machine: $cores cores ($cpu), load average $(cut -d' ' -f1-3 /proc/loadavg);"
echo "$($tar --version | head -1), $(cat --version | head -1); median of $runs runs, in seconds."
echo
echo "| workload | cat | tar | archiver-pc98 | archiver-int13 | pc98 / tar | int13 / tar | pc98 / cat |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|"
printf '%s' "$rows"
echo
echo "| 1 GiB in 4 files | cat | dd bs=10240 | archiver-pc98 -c | archiver-int13 -c | pc98 / cat | pc98 / dd | int13 / dd |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|"
printf '| large/ | %s | %s | %s | %s | %s | %s | %s |\n' "$t_copy_cat" "$t_copy_dd" \
  "$t_copy_pc98" "$t_copy_int13" "$(ratio "$t_copy_pc98" "$t_copy_cat")" \
  "$(ratio "$t_copy_pc98" "$t_copy_dd")" "$(ratio "$t_copy_int13" "$t_copy_dd")"
echo
echo "| 256 MiB of DOS text | cat | tar -c | archiver-pc98 -c | archiver-pc98 -c -a | -a / -c | -a / tar |"
echo "|---|---:|---:|---:|---:|---:|---:|"
printf '| text/notes.txt | %s | %s | %s | %s | %s | %s |\n' "$t_text_cat" "$t_text_tar" \
  "$t_text_plain" "$t_text_ascii" "$(ratio "$t_text_ascii" "$t_text_plain")" \
  "$(ratio "$t_text_ascii" "$t_text_tar")"
