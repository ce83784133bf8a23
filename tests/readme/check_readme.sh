#!/bin/sh
# Runs every sh block of the README's "Using the programs", in order and as written, in a
# fresh copy of the checkout after `make build` there, as a new user would type them. HOME is
# a folder of the copy, so that `make install PREFIX=$HOME/.local` installs nothing on the
# machine, and $HOME/.local/bin leads the PATH, so that `man` finds the installed pages.
#   sh tests/readme/check_readme.sh SOURCE_DIR
set -eu
source=$(cd "$1" && pwd)
for tool in make cmake man cpack dpkg-deb; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed"
    exit 77
  fi
done
work=$(mktemp -d)
trap 'chmod -R u+rwx "$work"; rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*"
  exit 1
}

# The checkout without what builds and version control left in it.
copy=$work/checkout
mkdir "$copy"
for entry in "$source"/* "$source"/.[!.]*; do
  [ -e "$entry" ] || continue
  case $(basename "$entry") in .git) continue ;; esac
  [ -f "$entry/CMakeCache.txt" ] && continue
  cp -R "$entry" "$copy/"
done

# The blocks, one script each: the lines between ```sh and ``` of the section.
blocks=$work/blocks
mkdir "$blocks"
awk -v dir="$blocks" '
  /^## / { inside = ($0 == "## Using the programs") }
  inside && /^```sh$/ { n++; file = dir "/" n ".sh"; in_block = 1; next }
  in_block && /^```$/ { in_block = 0; close(file); next }
  in_block { print > file }
' "$copy/README.md"
count=$(ls "$blocks" | wc -l)
[ "$count" -gt 0 ] || fail "no sh block under \"Using the programs\""

export HOME="$copy/home"
mkdir "$HOME"
export PATH="$HOME/.local/bin:$PATH"
export PAGER=cat MANPAGER=cat
export TZ=UTC
unset TAPE TARDEV TAR COMSPEC TARFD0 TARFD1 TARFD2 TARFD3 MANPATH 2>/dev/null || true
# Only the programs: the README's make build, without the test programs.
export CMAKE_FLAGS=-DARCHIVER_TESTS=OFF
export JOBS="${JOBS:-4}"

cd "$copy"
make build >"$work/build.log" 2>&1 || fail "make build: $(tail -20 "$work/build.log")"
n=1
while [ "$n" -le "$count" ]; do
  if ! sh -eu "$blocks/$n.sh" >"$work/block.log" 2>&1 </dev/null; then
    fail "block $n of \"Using the programs\":
$(cat "$blocks/$n.sh")
--- it printed:
$(tail -30 "$work/block.log")"
  fi
  n=$((n + 1))
done
echo "README: the $count blocks of \"Using the programs\" ran as written"
