#!/bin/sh
# Lists a 100,000-member archive with the built program and prints how long each listing
# takes: without file arguments, with 1,000 plain member names, with 1,000 directory
# names, and with 100 patterns (which every member must be walked against).
#   sh bench/list_bench.sh [build folder]     (default: build)
set -e
build=${1:-build}
program=$(cd "$build" && pwd)/archiver-pc98
. "$(dirname "$0")/lib.sh"
start_work archiver-list

python3 - <<'PY'
members = 100000
def header(name, size):
    block = bytearray(512)
    block[0:len(name)] = name.encode()
    block[100:108] = b"100644 \0"
    block[108:116] = b"     0 \0"
    block[116:124] = b"     0 \0"
    block[124:136] = b"%11o " % size
    block[136:148] = b"%11o " % 666973625
    block[156] = ord("0")
    block[257:265] = b"ustar\x0000"
    block[265:269] = b"root"
    block[148:156] = b"        "
    block[148:156] = b"%6o \0" % (sum(block) & 0xFFFF)
    return bytes(block)
with open("big.tar", "wb") as out:
    for i in range(members):
        size = i % 3 * 300
        out.write(header("d%03d/f%06d.c" % (i // 100, i), size))
        out.write(b"x" * size + b"\0" * ((512 - size % 512) % 512))
    out.write(b"\0" * 1024)
with open("names", "w") as out:
    out.write(" ".join("d%03d/f%06d.c" % (i // 100, i) for i in range(0, members, 100)))
with open("dirs", "w") as out:
    out.write(" ".join("d%03d" % d for d in range(1000)))
with open("patterns", "w") as out:
    out.write(" ".join("d%03d/*.c" % d for d in range(0, 1000, 10)))
PY

measure() {
  label=$1
  shift
  start=$(date +%s.%N)
  lines=$("$program" -tf big.tar "$@" | wc -l)
  end=$(date +%s.%N)
  printf '%-34s %8d lines %8.3f s\n' "$label" "$lines" "$(awk "BEGIN { print $end - $start }")"
}

printf 'archive: 100,000 members, %d bytes\n' "$(wc -c < big.tar)"
measure "no file arguments" 
# shellcheck disable=SC2046
measure "1,000 plain member names" $(cat names)
# shellcheck disable=SC2046
measure "1,000 directory names" $(cat dirs)
# shellcheck disable=SC2046
measure "100 patterns" $(cat patterns)
