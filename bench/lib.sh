# The pieces that compare.sh and cpu_bench.sh share: the work folder, the trees of files they
# time the programs on, and one timed run of a command line (elapsed and processor time) with
# the medians and ratios of the tables. Sourced, not run:
#   . "$(dirname "$0")/lib.sh"

# Makes the work folder $work under BENCH_DIR (default: the system's temporary folder), named
# after prefix, removed at the end, and goes into it. The programs read TZ and USER; nothing
# else of the caller's environment matters here.
start_work() {  # prefix
  work=$(mktemp -d "${BENCH_DIR:-${TMPDIR:-/tmp}}/$1-XXXXXX")
  trap 'chmod -R u+rwx "$work" 2>/dev/null; rm -rf "$work"' EXIT INT TERM
  cd "$work"
  export TZ=UTC
  unset TAPE TARDEV TAR
}

# Files of DOS names in folders d00, d01, ...: folders, files per folder, least and most
# bytes per file. The names are DOS names already, so that extraction writes what tar does.
make_tree() {  # top folders files least most
  perl -e '
    my ($top, $dirs, $files, $least, $most) = @ARGV;
    my $seed = 12345;
    mkdir $top or die "$top: $!";
    for my $d (0 .. $dirs - 1) {
      my $dir = sprintf("%s/d%02d", $top, $d);
      mkdir $dir or die "$dir: $!";
      for my $f (0 .. $files - 1) {
        $seed = ($seed * 16807) % 2147483647;
        my $size = $least + $seed % ($most - $least + 1);
        open(my $out, ">", sprintf("%s/f%04d.dat", $dir, $f)) or die;
        my $line = sprintf("%s/f%04d.dat %010d ", $dir, $f, $seed) x 4 . "\n";
        print $out substr($line x (int($size / length($line)) + 1), 0, $size);
        close $out;
      }
    }' "$@"
}

# Dates everything below the paths on an even second, since the programs keep times to two
# seconds as DOS does: a comparison with the tree then finds it the same.
date_files() {  # path...
  find "$@" -exec touch -h -d @1600000000 {} +
}

# The processor time (user + system) of the children so far, in milliseconds, as the times
# of the shell itself wrote them to $work/times.
children_ms() {
  awk 'NR == 2 { split($1, u, "m"); split($2, s, "m");
    printf "%d", (u[1] * 60 + u[2]) * 1000 + (s[1] * 60 + s[2]) * 1000 }' "$work/times"
}
# One run of a shell command line, its output discarded: the milliseconds it took in wall_ms
# and the processor time it took, every thread, in cpu_ms. With pin set, on those processors
# only (taskset -c). A run that fails ends the benchmark.
pin=""
wall_ms=0
cpu_ms=0
time_once() {  # command
  times > "$work/times"
  before=$(children_ms)
  start=$(date +%s%N)
  if [ -n "$pin" ]; then
    taskset -c "$pin" sh -c "$1" >/dev/null 2>&1 || { echo "failed: $1" >&2; exit 1; }
  else
    sh -c "$1" >/dev/null 2>&1 || { echo "failed: $1" >&2; exit 1; }
  fi
  end=$(date +%s%N)
  times > "$work/times"
  cpu_ms=$(($(children_ms) - before))
  wall_ms=$(((end - start) / 1000000))
}
# The median of a list of milliseconds, in seconds.
median_of() {  # ms...
  echo "$@" | tr ' ' '\n' | sort -n |
    awk '{ a[NR] = $1 } END { printf "%.3f", a[int((NR + 1) / 2)] / 1000 }'
}
# a / b to two places; "-" when either is missing or b is 0.
ratio() {  # a b
  awk -v a="$1" -v b="$2" 'BEGIN { if (a != "-" && b != "-" && b > 0) printf "%.2f", a / b; else print "-" }'
}
