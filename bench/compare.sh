#!/bin/sh
# Times archiver-pc98 against GNU tar (/usr/bin/tar) and bsdtar, with cat as the physical
# limit, on the same data in one run: the runs of the commands of a row take turns, and the
# median of each is printed with the ratios.
#   sh bench/compare.sh BUILD_DIR
# BENCH_RUNS (default 7) sets the runs per command, BENCH_DIR the folder under which the
# workloads are built (default: the system's temporary folder; about 12 GB are needed with
# the large set), BENCH_SETS the workloads (default "small tiny large text compressed";
# compressed reads the small set's archive compressed by gzip and zstd), BENCH_LARGE_MIB
# the size of each of the three large files (default 1024), BENCH_SETTLE the seconds that the
# rows writing the large files wait before each run (default 3; see below).
# BENCH_PINNED=no leaves out the rows of the small files on one processor and on two
# (taskset -c 0 and -c 0,1 for every program). The last column is our processor time (user
# and system, median).
# A benchmark, not a test: it prints figures and fails only when a program fails.
set -eu
. "$(dirname "$0")/lib.sh"
build=$(cd "${1:-build}" && pwd)
runs=${BENCH_RUNS:-7}
sets=${BENCH_SETS:-small tiny large text compressed}
large_mib=${BENCH_LARGE_MIB:-1024}
settle=${BENCH_SETTLE:-3}
ours=$build/archiver-pc98
tar=/usr/bin/tar
bsdtar=$(command -v bsdtar || true)
for program in "$ours" "$tar"; do
  [ -x "$program" ] || { echo "missing $program (run make build first)" >&2; exit 1; }
done
[ -n "$bsdtar" ] || echo "no bsdtar (Debian: libarchive-tools): its column stays empty" >&2
start_work archiver-bench
has_set() { case " $sets " in *" $1 "*) return 0 ;; esac; return 1; }

echo "Building the workloads in $work ..." >&2
echo "new member" > new.txt
if has_set small || has_set compressed; then make_tree small 20 1000 1024 8192; fi
if has_set tiny; then make_tree tiny 100 1000 1 512; fi
if has_set large; then
  mkdir large
  for n in 1 2 3; do head -c $((large_mib * 1048576)) /dev/urandom > large/part$n.bin; done
fi
if has_set text; then
  # DOS text, CR LF line ends, in four files of 64 MiB.
  mkdir text
  perl -e '
    my $line = "The quick brown fox jumps over the lazy dog 0123456789\r\n";
    my $block = $line x 4096;
    for my $n (1 .. 4) {
      open(my $out, ">", "text/notes$n.txt") or die;
      my $left = 67108864;
      while ($left > 0) {
        my $piece = $left < length($block) ? substr($block, 0, $left) : $block;
        print $out $piece; $left -= length($piece);
      }
      close $out;
    }'
fi
# The archives that the reading rows read, one per workload, written by our program and
# read by all. The comparisons compare them with the trees they were made of.
date_files .
for set in small tiny large; do
  if has_set $set || { [ $set = small ] && has_set compressed; }; then
    "$ours" -c -f $set.tar $set
  fi
done
if has_set compressed; then
  gzip -c small.tar > small.tar.gz
  zstd -q -c small.tar > small.tar.zst
fi
if has_set text; then
  "$ours" -c -f text.tar text
  "$ours" -c -a -f text-a.tar text
fi
sync

# One row: its name, the preparation (untimed, before every run; rows that write much begin
# with sync, so that no run pays for the write-back of the one before), then the command
# lines of cat, tar, bsdtar and ours; "-" for a command a peer lacks. Adds the row.
rows=""
add_row() {
  name=$1 prepare=$2
  shift 2
  [ -n "$bsdtar" ] || set -- "$1" "$2" - "$4"
  l_1="" l_2="" l_3="" l_4="" c_4=""
  i=0
  while [ $i -lt "$runs" ]; do
    k=1
    for command in "$@"; do
      if [ "$command" != - ]; then
        sh -c "$prepare" >/dev/null 2>&1
        time_once "$command"
        eval "l_$k=\"\$l_$k $wall_ms\""
        [ $k -ne 4 ] || c_4="$c_4 $cpu_ms"
      fi
      k=$((k + 1))
    done
    i=$((i + 1))
  done
  for k in 1 2 3 4; do
    eval "list=\$l_$k"
    if [ -n "$list" ]; then eval "t_$k=$(median_of $list)"; else eval "t_$k=-"; fi
  done
  rows="$rows$(printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s |' "$name" "$t_1" "$t_2" \
    "$t_3" "$t_4" "$(ratio "$t_4" "$t_2")" "$(ratio "$t_4" "$t_3")" "$(ratio "$t_4" "$t_1")" \
    "$(median_of $c_4)")
"
  echo "  $name: $t_1 $t_2 $t_3 $t_4" >&2
}

# The rows of one workload of files: the folder, its label, and what cat reads to write
# the archive (the file data in one stream).
# A virtual machine may hand the memory of removed files back to its host a moment after
# they go; a run that writes gigabytes right after the removal reuses that memory at less
# than half the cost of memory the host must give again. Runs that take turns then come out
# fast and slow by turns, whatever program each is. So the rows that write the large files
# wait a few seconds after their preparation, and every run starts alike.
add_tree_rows() {
  set=$1 label=$2 all=$3
  pause=""
  if [ "$set" = large ]; then pause="; sleep $settle"; fi
  size=$(wc -c < $set.tar)
  # Append restores the archive's tail and length before each run, rather than copying it.
  tail=$(((size > 1048576 ? size - 1048576 : 0) / 512))
  restore="cp -n $set.tar app.tar; truncate -s $size app.tar; dd if=$set.tar of=app.tar bs=512 skip=$tail seek=$tail conv=notrunc status=none; sync"
  add_row "create, $label" "rm -f out.tar; sync$pause" \
    "$all > out.tar" "$tar -cf out.tar $set" "$bsdtar -cf out.tar $set" \
    "$ours -c -f out.tar $set"
  rm -f out.tar
  add_row "list -tv, $label" ":" \
    "cat $set.tar" "$tar -tvf $set.tar" "$bsdtar -tvf $set.tar" "$ours -t -v -f $set.tar"
  add_row "extract into an empty folder, $label" \
    "chmod -R u+rwx x 2>/dev/null; rm -rf x; mkdir x; sync$pause" \
    "cat $set.tar > x/copy" "cd x && $tar -xof ../$set.tar" \
    "cd x && $bsdtar -xof ../$set.tar" "cd x && $ours -x -f ../$set.tar"
  if [ "$set" != large ]; then
    # Over the tree that the row before left, again and again. Our extraction reports each
    # directory that exists already and ends with status 1, as it should.
    add_row "extract over an existing tree, $label" "sync" \
      "cat $set.tar > x/copy" "cd x && $tar -xof ../$set.tar" \
      "cd x && $bsdtar -xof ../$set.tar" "cd x && { $ours -x -f ../$set.tar; [ \$? -le 1 ]; }"
  fi
  chmod -R u+rwx x
  rm -rf x
  add_row "compare (-k; tar -d), $label" ":" \
    "cat $set.tar" "$tar -df $set.tar" - "$ours -k -f $set.tar"
  add_row "append (-r) one file, $label" "$restore" \
    "cat new.txt >> app.tar" "$tar -rf app.tar new.txt" "$bsdtar -rf app.tar new.txt" \
    "$ours -r -f app.tar new.txt"
  rm -f app.tar
}

echo "Timing ($runs runs each) ..." >&2
if has_set small; then
  add_tree_rows small "20,000 files of 1-8 KiB" "find small -type f -exec cat {} +"
fi
if has_set tiny; then
  add_tree_rows tiny "100,000 files of 1-512 B" "find tiny -type f -exec cat {} +"
fi
# The small files again with every program on one processor and on two, as on a machine
# with few cores (the disk cache reads nothing ahead on one).
if has_set small && [ "${BENCH_PINNED:-yes}" = yes ] && command -v taskset >/dev/null &&
  [ "$(nproc)" -ge 2 ]; then
  for pin in 0 0,1; do
    case $pin in 0) processors="1 processor" ;; *) processors="2 processors" ;; esac
    add_tree_rows small "20,000 files of 1-8 KiB, $processors" "find small -type f -exec cat {} +"
  done
  pin=""
fi
if has_set large; then
  add_tree_rows large "3 x $large_mib MiB" "cat large/part1.bin large/part2.bin large/part3.bin"
fi
if has_set text; then
  # -a against plain tar of the same files (tar has no -a).
  label="-a, 4 x 64 MiB of DOS text"
  add_row "create -ca (tar -c), $label" "rm -f out.tar; sync" \
    "cat text/* > out.tar" "$tar -cf out.tar text" "$bsdtar -cf out.tar text" \
    "$ours -c -a -f out.tar text"
  add_row "extract -xa (tar -x), $label" \
    "chmod -R u+rwx x 2>/dev/null; rm -rf x; mkdir x; sync" \
    "cat text.tar > x/copy" "cd x && $tar -xof ../text.tar" "cd x && $bsdtar -xof ../text.tar" \
    "cd x && $ours -x -a -f ../text-a.tar"
  add_row "compare -ka (tar -d), $label" ":" \
    "cat text.tar" "$tar -df text.tar" - "$ours -k -a -f text-a.tar"
  rm -rf x out.tar
fi

if has_set compressed; then
  # What the compressor's own decoder takes stands where cat stands: the least the reading
  # must do. GNU tar runs the same decoder behind a pipe; bsdtar and ours decode in-process.
  for format in gzip zstd; do
    case $format in
      gzip) file=small.tar.gz decode="gzip -dc" flag=-z ;;
      zstd) file=small.tar.zst decode="zstd -q -dc" flag=--zstd ;;
    esac
    label="$format of the 20,000 files of 1-8 KiB"
    add_row "list -tv, $label" ":" \
      "$decode $file" "$tar $flag -tvf $file" "$bsdtar -tvf $file" "$ours -t -v -f $file"
    add_row "extract into an empty folder, $label" \
      "chmod -R u+rwx x 2>/dev/null; rm -rf x; mkdir x; sync" \
      "$decode $file > x/copy" "cd x && $tar $flag -xof ../$file" \
      "cd x && $bsdtar -xof ../$file" "cd x && $ours -x -f ../$file"
  done
  chmod -R u+rwx x
  rm -rf x
fi

cores=$(nproc)
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)
echo
echo "Machine: $cores cores ($cpu), load average $(cut -d' ' -f1-3 /proc/loadavg);"
echo "$($tar --version | head -1), ${bsdtar:+$($bsdtar --version | cut -d' ' -f1-2), }$(cat --version | head -1);"
echo "median of $runs runs, in seconds."
echo
echo "| workload | cat | tar | bsdtar | archiver-pc98 | ours / tar | ours / bsdtar | ours / cat | ours cpu |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|"
printf '%s' "$rows"
