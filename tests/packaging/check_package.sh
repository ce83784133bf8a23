#!/bin/sh
# Installs the build into a temporary prefix and packs it as a Debian package; both must hold
# the same files, and the package, installed into a temporary root, must give working programs
# and the manual page under the programs' names, and lintian must find nothing to warn of.
# Nothing is installed on the machine itself.
#   sh tests/packaging/check_package.sh BUILD
set -eu
build=$(cd "$1" && pwd)
for tool in cpack dpkg dpkg-deb; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed"
    exit 77
  fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

expected="usr/bin/archiver-fdimage
usr/bin/archiver-int13
usr/bin/archiver-pc98
usr/share/bash-completion/completions/archiver-int13
usr/share/bash-completion/completions/archiver-pc98
usr/share/doc/archiver-dos/README.md
usr/share/doc/archiver-dos/_tar.example
usr/share/doc/archiver-dos/changelog.gz
usr/share/doc/archiver-dos/copyright
usr/share/doc/archiver-dos/diskette-images.md
usr/share/man/man1/archiver-fdimage.1.gz
usr/share/man/man1/archiver-int13.1.gz
usr/share/man/man1/archiver-pc98.1.gz
usr/share/man/man1/archiver.1.gz"

fail() {
  echo "FAIL: $*"
  exit 1
}

cmake --install "$build" --prefix "$work/install/usr" >/dev/null
installed=$(cd "$work/install" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)
[ "$installed" = "$expected" ] || fail "install put in place:
$installed"

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >/dev/null
deb=$(ls "$work"/package/*.deb)
packed=$(dpkg -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | LC_ALL=C sort)
[ "$packed" = "$installed" ] || fail "the package holds:
$packed"

# The dependencies are those dpkg-shlibdeps finds in the binaries, versioned.
depends=$(dpkg-deb -f "$deb" Depends)
for library in "libc6 (>= " libzstd1 liblzma5 libbz2-1.0 zlib1g; do
  echo "$depends" | grep -q "$library" || fail "Depends: $depends"
done
[ "$(dpkg-deb -f "$deb" Suggests)" = mame-tools ] || fail "Suggests: $(dpkg-deb -f "$deb" Suggests)"

# dpkg -i into a root of its own; the libraries the programs need are the machine's.
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
dpkg --root="$root" --force-script-chrootless --force-depends -i "$deb" >"$work/dpkg.log" 2>&1 ||
  fail "dpkg -i: $(cat "$work/dpkg.log")"
bin=$root/usr/bin
"$bin/archiver-pc98" --version | grep -q '^Tape ARchiver for PC-9801, ver 2.00$' ||
  fail "archiver-pc98 --version"
"$bin/archiver-int13" --help | grep -q '^Usage: tar command' || fail "archiver-int13 --help"
cd "$work"
echo hello >hello.txt
"$bin/archiver-fdimage" 2dd disk.img
TARFD0=disk.img "$bin/archiver-pc98" -cf :0 hello.txt
[ "$(TARFD0=disk.img "$bin/archiver-int13" -tf :0)" = "hello.txt" ] || fail "the archive on disk.img"
for program in archiver-pc98 archiver-int13; do
  bash -c ". '$root/usr/share/bash-completion/completions/$program' && complete -p $program" \
    >/dev/null 2>&1 || fail "the bash completion of $program"
done
if command -v man >/dev/null; then
  for page in archiver-pc98 archiver-int13 archiver-fdimage; do
    MANPATH=$root/usr/share/man man -P cat "$page" 2>/dev/null | grep -q '^NAME' ||
      fail "man $page"
  done
fi
echo "package: $(basename "$deb") holds and installs the $(echo "$installed" | wc -l) files"
if ! command -v lintian >/dev/null; then
  echo "SKIP: lintian is not installed"
  exit 77
fi
# Informational tags aside, lintian must have nothing to say.
lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 || fail "lintian:
$(grep -v '^running with root' "$work/lintian.log")"
echo "lintian: no errors, no warnings"
