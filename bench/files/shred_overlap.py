#!/usr/bin/python3
"""Would the Shred job gain from flushing several files at once?

Shreds 2,000 files of 4 KiB the way WipeAndDelete does (open, one pass of 0x2A, fdatasync,
close, unlink), once one file after another and once with 2, 4 and 8 files in flight on as
many threads, taking turns, and prints the range of each with the speed-up over one at a time in
the same round. The flush is nearly all the time, so Python costs next to nothing here.

Usage: shred_overlap.py [--tmp DIR] [--files N] [--rounds N]    (DIR on the disk to measure,
default $BENCH_TMP, else /var/tmp)

The files go into a new folder under DIR, removed when it ends, also on a failure, Ctrl-C,
SIGTERM or SIGHUP. Tiny sizes for a quick check that it runs: --files 10 --rounds 1.
"""

import argparse
import concurrent.futures
import os
import shutil
import signal
import sys
import tempfile
import time

FILL = b"\x2a" * 4096


def wipe(path):
    fd = os.open(path, os.O_RDWR | os.O_NOFOLLOW | os.O_CLOEXEC)
    try:
        os.pwrite(fd, FILL, 0)
        os.fdatasync(fd)
    finally:
        os.close(fd)
    os.unlink(path)


def make_files(folder, count):
    os.makedirs(folder)
    paths = []
    for i in range(count):
        path = os.path.join(folder, "f%05d" % i)
        with open(path, "wb") as out:
            out.write(b"\x55" * 4096)
        paths.append(path)
    os.sync()
    return paths


def run(paths, threads):
    start = time.perf_counter()
    if threads == 1:
        for p in paths:
            wipe(p)
    else:
        pool = concurrent.futures.ThreadPoolExecutor(threads)
        try:
            for done in pool.map(wipe, paths):
                pass
        finally:
            # On an interrupt the files not begun are dropped, and the caller removes the
            # folder only once no thread writes into it.
            pool.shutdown(wait=True, cancel_futures=True)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tmp", default=os.environ.get("BENCH_TMP") or "/var/tmp")
    parser.add_argument("--files", type=int, default=2000)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="varnock-shred-overlap-", dir=args.tmp)
    counts = (1, 2, 4, 8)
    times = {n: [] for n in counts}
    try:
        for r in range(args.rounds):
            for n in counts:
                folder = os.path.join(work, "r%d-%d" % (r, n))
                paths = make_files(folder, args.files)
                times[n].append(run(paths, n))
                os.rmdir(folder)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for n in counts:
        # Each round's runs are side by side, so its ratio is what counts.
        ratios = [one / t for one, t in zip(times[1], times[n])]
        print("%d in flight: %6.2f to %6.2f s, speed-up %.2fx to %.2fx" %
              (n, min(times[n]), max(times[n]), min(ratios), max(ratios)))


class Ended(BaseException):
    """SIGTERM or SIGHUP: unwinds like Ctrl-C's KeyboardInterrupt, through the finally blocks
    that stop the threads and remove the files."""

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
        main()
    except KeyboardInterrupt:
        end_by(signal.SIGINT)
    except Ended as e:
        end_by(e.signum)
