#!/usr/bin/python3
"""Times varnock-cli's file jobs side by side with the tools a user would otherwise use.

  scan    varnock-cli scan DIR --recursive     vs  find DIR -type f
          (100,000 files in 1,000 folders)
  shred   varnock-cli shred --yes FILE         vs  shred -n 1 -u FILE      (one 256 MiB file)
          varnock-cli shred --yes FILE...      vs  shred -n 1 -u FILE...   (2,000 files of 4 KiB)
  rename  varnock-cli rename DIR --method ext  vs  a Python loop of os.rename (10,000 files)

Every case runs several times (--runs), interleaved; the median counts. The data lives in a
temporary folder under --tmp (default $BENCH_TMP, else $TMPDIR, else /tmp) that is removed when
it ends, also on a failure, Ctrl-C, SIGTERM or SIGHUP. --quick makes the data smaller; --tiny
makes it a few files, to check quickly that it runs.

Usage: bench_files.py [--cli build/bin/varnock-cli] [--tmp DIR] [--quick | --tiny] [--runs N]
"""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

RENAME_LOOP = r"""
import os, sys
folder = sys.argv[1]
for name in os.listdir(folder):
    if name.endswith(".txt"):
        os.rename(os.path.join(folder, name), os.path.join(folder, name[:-4] + ".bak"))
"""


def timed(cmd, stdin=None):
    start = time.perf_counter()
    subprocess.run(cmd, stdin=stdin, stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def make_tree(root, folders, per_folder):
    for d in range(folders):
        sub = os.path.join(root, "d%02d" % (d % 10), "Folder%04d" % d)
        os.makedirs(sub)
        for f in range(per_folder):
            with open(os.path.join(sub, "File%03d.dat" % f), "wb"):
                pass


def make_files(folder, count, size, ext=""):
    os.makedirs(folder, exist_ok=True)
    block = b"\x55" * size
    paths = []
    for i in range(count):
        p = os.path.join(folder, "f%05d%s" % (i, ext))
        with open(p, "wb") as out:
            out.write(block)
        paths.append(p)
    return paths


def make_big(path, mib):
    chunk = os.urandom(1 << 20)
    with open(path, "wb") as out:
        for _ in range(mib):
            out.write(chunk)


def median(xs):
    return statistics.median(xs)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", default=os.path.join(ROOT, "build", "bin", "varnock-cli"))
    ap.add_argument("--tmp", default=os.environ.get("BENCH_TMP") or None)
    size = ap.add_mutually_exclusive_group()
    size.add_argument("--quick", action="store_true", help="smaller data, for a smoke test")
    size.add_argument("--tiny", action="store_true",
                      help="a few files: only to check that it runs and cleans up")
    ap.add_argument("--runs", type=int, help="runs of each case (default 5, --quick 3)")
    args = ap.parse_args()
    cli = os.path.abspath(args.cli)
    if not os.access(cli, os.X_OK):
        sys.exit("no varnock-cli at %s (build it, or pass --cli)" % cli)
    for tool in ("find", "shred"):
        if shutil.which(tool) is None:
            sys.exit("%s is needed for the comparison" % tool)

    folders, per_folder = (100, 100) if args.quick else (1000, 100)
    big_mib = 16 if args.quick else 256
    small_count = 200 if args.quick else 2000
    rename_count = 1000 if args.quick else 10000
    runs = 3 if args.quick else 5
    if args.tiny:
        folders, per_folder, big_mib, small_count, rename_count, runs = 3, 3, 1, 5, 10, 1
    runs = args.runs or runs

    work = tempfile.mkdtemp(prefix="varnock-bench-", dir=args.tmp)
    results = []  # (what, ours, theirs, target)
    try:
        # --- scan ------------------------------------------------------------------------
        tree = os.path.join(work, "tree")
        make_tree(tree, folders, per_folder)
        ours_out = subprocess.run([cli, "scan", tree, "--recursive"], check=True,
                                  stdout=subprocess.PIPE).stdout.split(b"\n")
        find_out = subprocess.run(["find", tree, "-type", "f"], check=True,
                                  stdout=subprocess.PIPE).stdout.split(b"\n")
        ours_set = {p.replace(b"//", b"/") for p in ours_out if p}
        if ours_set != {p for p in find_out if p}:
            sys.exit("scan and find disagree on the files of the tree")
        ours, theirs = [], []
        for _ in range(runs):
            ours.append(timed([cli, "scan", tree, "--recursive"]))
            theirs.append(timed(["find", tree, "-type", "f"]))
        results.append(("scan of %d files in %d folders" % (folders * per_folder, folders),
                        "find -type f", median(ours), median(theirs), 1.3))
        shutil.rmtree(tree)

        # --- shred, one large file --------------------------------------------------------
        ours, theirs = [], []
        big = os.path.join(work, "big")
        for _ in range(max(2, runs - 2)):
            for who in ("ours", "theirs"):
                make_big(big, big_mib)
                os.sync()
                if who == "ours":
                    ours.append(timed([cli, "shred", "--yes", big]))
                else:
                    theirs.append(timed(["shred", "-n", "1", "-u", big]))
                if os.path.exists(big):
                    sys.exit("the large file was not removed")
        results.append(("shred of one %d MiB file" % big_mib, "shred -n 1 -u",
                        median(ours), median(theirs), 1.0))

        # --- shred, many small files ------------------------------------------------------
        ours, theirs = [], []
        small = os.path.join(work, "small")
        for _ in range(2):  # GNU shred needs about a minute per run here
            for who in ("ours", "theirs"):
                paths = make_files(small, small_count, 4096)
                os.sync()
                if who == "ours":
                    ours.append(timed([cli, "shred", "--yes"] + paths))
                else:
                    theirs.append(timed(["shred", "-n", "1", "-u"] + paths))
                if os.listdir(small):
                    sys.exit("small files were left behind")
        results.append(("shred of %d files of 4 KiB" % small_count, "shred -n 1 -u",
                        median(ours), median(theirs), 0.25))

        # --- rename -----------------------------------------------------------------------
        ours, theirs = [], []
        for i in range(runs):
            for who in ("ours", "theirs"):
                folder = os.path.join(work, "ren-%s-%d" % (who, i))
                make_files(folder, rename_count, 0, ".txt")
                os.sync()
                if who == "ours":
                    # Every run is journalled; the journal goes to this run's folder.
                    os.environ["XDG_STATE_HOME"] = os.path.join(work, "state")
                    ours.append(timed([cli, "rename", folder, "--method", "ext",
                                       "--text", "bak", "--mask", "*.txt"]))
                else:
                    theirs.append(timed(["/usr/bin/python3", "-c", RENAME_LOOP, folder]))
                left = [n for n in os.listdir(folder) if not n.endswith(".bak")]
                if left:
                    sys.exit("rename left %d files" % len(left))
                shutil.rmtree(folder)
        results.append(("rename of %d files" % rename_count, "Python os.rename loop",
                        median(ours), median(theirs), 1.0))
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print("varnock-cli against other tools (median of repeated runs, %s)" %
          time.strftime("%Y-%m-%d"))
    print("%-36s %-22s %9s %9s %7s %7s" % ("job", "compared with", "varnock", "other", "ratio",
                                         "target"))
    missed = 0
    for what, other, a, b, target in results:
        ratio = a / b if b > 0 else float("inf")
        ok = ratio <= target
        missed += 0 if ok else 1
        print("%-36s %-22s %8.3fs %8.3fs %6.2fx %5s%.2fx%s" % (
            what, other, a, b, ratio, "<=", target, "" if ok else "  MISSED"))
    print()
    print("For the README's performance section:")
    for what, other, a, b, target in results:
        print("- %s: %.3f s against %.3f s for %s (%.2fx)." % (what, a, b, other, a / b))
    return 1 if missed else 0


class Ended(BaseException):
    """SIGTERM or SIGHUP: unwinds like Ctrl-C's KeyboardInterrupt, through the finally blocks
    that remove the data (subprocess.run ends the tool it waits for)."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


def raise_ended(signum, _frame):
    raise Ended(signum)


def end_by(signum):
    # Once cleaned up, ended by the signal itself, so that a calling shell stops too.
    sys.stdout.flush()
    signal.signal(signum, signal.SIG_DFL)
    os.kill(os.getpid(), signum)


if __name__ == "__main__":
    for ending in (signal.SIGTERM, signal.SIGHUP):
        if signal.getsignal(ending) != signal.SIG_IGN:  # nohup
            signal.signal(ending, raise_ended)
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        end_by(signal.SIGINT)
    except Ended as e:
        end_by(e.signum)
