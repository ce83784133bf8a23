#!/bin/sh
# The main job, on the sample tree: two blank 2DD diskette images, a multi-volume archive
# written across both, listed, extracted into a fresh folder under DOS names, and compared.
#   sh tools/demo.sh BUILD_DIR        (what `make demo` runs)
# Everything it makes lies in BUILD_DIR/demo, which each run makes anew.
set -eu
build=$(cd "${1:-build}" && pwd)
top=$(cd "$(dirname "$0")/.." && pwd)
pc98=$build/archiver-pc98
int13=$build/archiver-int13
fdimage=$build/fdimage
for program in "$pc98" "$int13" "$fdimage"; do
  [ -x "$program" ] || { echo "demo: missing $program (make build)" >&2; exit 1; }
done

demo=$build/demo
[ -d "$demo" ] && chmod -R u+rwx "$demo" && rm -rf "$demo"
mkdir -p "$demo"
cd "$demo"

# Times are shown as a user in Japan would see them; no archive name comes from outside.
export TZ=JST-9
unset TAPE TARDEV TAR COMSPEC TARFD2 TARFD3 2>/dev/null || true

step=0
# Runs one step: prints the command as typed in the demo folder, then what it printed
# (standard error and output in the order written), and stops the demo when it fails.
run() {
  title=$1
  shift
  step=$((step + 1))
  printf '\n== %d. %s\n$ ' "$step" "$title"
  echo "$*" | sed -e "s|$build/||g" -e "s|$demo/||g"
  status=0
  "$@" >"$demo/step.log" 2>&1 </dev/null || status=$?
  cat "$demo/step.log"
  if [ "$status" -ne 0 ]; then
    echo "demo: step $step ended with status $status" >&2
    exit 1
  fi
}

# The sample tree, with what git does not keep: a read-only file, one time stamp for all,
# and about 1.2 MB of survey data (generated the same way every time), more than one 2DD
# diskette holds.
cp -R "$top/sample" sample
# The sample keeps its Japanese name in Shift-JIS, as the machines wrote it. A Linux user's
# tree names it in UTF-8: on a UTF-8 terminal the demo names it so, and the programs convert.
sjis_name=$(printf 'sample/\223\372\226{\214\352\203\201\203\202.txt')
if [ "$(locale charmap 2>/dev/null)" = UTF-8 ]; then
  mv "$sjis_name" "sample/日本語メモ.txt"
fi
mkdir sample/data
survey() {
  awk -v seed="$1" -v year="$2" -v bytes="$3" 'BEGIN {
    printf "date,station,temperature,humidity,pressure\r\n"
    written = 0; day = 0
    while (written < bytes) {
      seed = (seed * 16807) % 2147483647
      line = sprintf("%d-%02d-%02d,station %03d,%5.1f,%3d,%6.1f\r\n", year, day % 12 + 1,
                     day % 28 + 1, seed % 500, (seed % 400) / 10 - 5, seed % 100,
                     990 + (seed % 400) / 10)
      printf "%s", line
      written += length(line); day++
    }
  }'
}
survey 1991 1991 600000 >sample/data/SURVEY91.CSV
survey 1992 1992 600000 >sample/data/Survey.Results.1992.csv
find sample -exec touch -d '1991-04-01 09:30:00' {} +
chmod 444 sample/COPYING

echo "The sample tree (sample/):"
find sample -type f | sort | while read -r file; do
  printf '  %-40s %8d bytes\n' "$file" "$(wc -c <"$file")"
done

"$fdimage" 2dd disk1.img >/dev/null
"$fdimage" 2dd disk2.img >/dev/null
export TARFD0="$demo/disk1.img" TARFD1="$demo/disk2.img"
echo
echo "Drive 0 holds disk1.img, drive 1 disk2.img: blank 2DD diskettes of 737,280 bytes,"
echo "made by fdimage (TARFD0=disk1.img TARFD1=disk2.img)."

run "Write the tree across both diskettes (-M: multi-volume; -y: take drive 1 without asking)" \
  "$pc98" -c -M -y -v -f :0 -f :1 sample
run "List the archive, read by the other program (a volume header begins each diskette)" \
  "$int13" -t -v -y -f :0 -f :1
mkdir restored
cd restored
run "Extract into the fresh folder restored/: long names come back as DOS 8.3 names" \
  "$pc98" -x -v -y -f :0 -f :1
run "Compare the extracted files with the archive" \
  "$int13" -k -y -f :0 -f :1
cd "$demo"
echo
echo "Restored under DOS names (restored/):"
(cd restored && find . -print | sort | sed -e 's|^\./||' -e '/^\.$/d' -e 's/^/  /')
ls -l restored/sample/copying | sed 's/^\([^ ]*\).*/  sample\/copying is read-only: \1/'
echo
echo "The demo succeeded. Its files are in $demo."
