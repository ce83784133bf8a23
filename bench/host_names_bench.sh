#!/bin/sh
# What converting names for a UTF-8 host costs: creating, extracting and comparing a tree of
# 20,000 files, once in the C locale and once under C.UTF-8, with ASCII names and with
# Japanese ones. The Japanese tree is named in Shift-JIS bytes for the C locale and in UTF-8
# for the UTF-8 run, so that both runs do the same work inside and write the same archive;
# what differs is the conversion alone. The two runs alternate; each figure is the median of
# the runs, as elapsed time and as the processor time (user and system) the program took.
# Usage: bench/host_names_bench.sh [build folder] [runs]   (default: build, 9)
set -eu
build=${1:-build}
runs=${2:-9}
program=$(cd "$build" && pwd)/archiver-pc98
[ -x "$program" ] || { echo "no $program: build first" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/host-names-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

python3 - "$program" "$work" "$runs" <<'PY'
import os, resource, shutil, statistics, subprocess, sys, time

program, work, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])

def make_tree(root, kind):
    """20 directories of 1,000 files of 100 bytes, 8.3 names, one time stamp."""
    def name(text):
        return os.fsencode(text) if kind in ("ascii", "utf8") else text.encode("cp932")
    ascii = kind == "ascii"
    for d in range(20):
        folder = os.path.join(os.fsencode(root), name("d%02d" % d if ascii else "漢字%02d" % d))
        os.makedirs(folder)
        for f in range(1000):
            leaf = os.path.join(folder, name("f%04d.txt" % f if ascii else "かな%04d.txt" % f))
            with open(leaf, "wb") as out:
                out.write(b"x" * 99 + b"\n")
            os.utime(leaf, (700000000, 700000000))
        os.utime(folder, (700000000, 700000000))
    os.utime(root, (700000000, 700000000))

def run(setting, folder, words):
    """Elapsed and processor seconds of one run."""
    env = {"TZ": "UTC", setting[0]: setting[1]}
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run([program] + words, cwd=folder, env=env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return elapsed, cpu

c_locale, utf8_locale = ("LC_ALL", "C"), ("LANG", "C.UTF-8")
print("%-9s %-8s %9s %9s %8s   %9s %9s %8s" %
      ("names", "step", "C s", "UTF-8 s", "change", "C cpu", "UTF-8 cpu", "change"))
for names, c_kind, utf8_kind in (("ascii", "ascii", "ascii"), ("japanese", "sjis", "utf8")):
    sides = {"c": (c_locale, c_kind), "u": (utf8_locale, utf8_kind)}
    for side, (_, kind) in sides.items():
        os.makedirs(os.path.join(work, side))
        make_tree(os.path.join(work, side, "t"), kind)
    for step in ("create", "extract", "compare"):
        figures = {"c": [], "u": []}
        for _ in range(runs):
            for side, (setting, _) in sides.items():
                if step == "create":
                    folder = os.path.join(work, side)
                    words = ["-cf", os.path.join(work, side + ".tar"), "t"]
                else:
                    folder = os.path.join(work, side + "x")
                    if step == "extract":
                        shutil.rmtree(folder, ignore_errors=True)
                        os.makedirs(folder)
                    # Both sides read the archive of the C locale: the same bytes.
                    words = ["-xf" if step == "extract" else "-kf", os.path.join(work, "c.tar")]
                os.sync()
                figures[side].append(run(setting, folder, words))
        if step == "create":
            with open(os.path.join(work, "c.tar"), "rb") as a, open(os.path.join(work, "u.tar"), "rb") as b:
                if a.read() != b.read():
                    print("the two archives differ", file=sys.stderr)
        line = "%-9s %-8s" % (names, step)
        for which in (0, 1):
            c = statistics.median(f[which] for f in figures["c"])
            u = statistics.median(f[which] for f in figures["u"])
            line += " %9.3f %9.3f %+7.1f%%  " % (c, u, (u - c) * 100 / c)
        print(line.rstrip())
    for side in ("c", "u", "cx", "ux"):
        shutil.rmtree(os.path.join(work, side), ignore_errors=True)
PY
