#!/usr/bin/env python3
"""Cost of flushing before rename, as the program replaces its files.

Writes a file the way the program does (temporary file beside the target,
written, closed, renamed over it), with and without fdatasync before the
rename, for a progress document and for PNG layers of 1, 12 and 36 MP (sizes
the layers reach with the program's compression). Prints the best of several
runs and the ratio flushed / not flushed.   bench/files/durability_bench.py [PARENT_DIR]
"""
import os
import sys
import tempfile
import time

DIR = tempfile.mkdtemp(prefix="durability-", dir=sys.argv[1] if len(sys.argv) > 1 else os.getcwd())
RUNS = 5
CASES = [
    ("progress.json (25 B)", b'{"phase":"compositing"}\n', 20),
    ("layer, 1 MP (~1.5 MB)", os.urandom(1_500_000), 1),
    ("layer, 12 MP (~18 MB)", os.urandom(18_000_000), 1),
    ("layer, 36 MP (~54 MB)", os.urandom(54_000_000), 1),
]


def replace(target, data, flush):
    temporary = target + ".tmp"
    fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    try:
        os.write(fd, data)
        if flush:
            os.fdatasync(fd)
    finally:
        os.close(fd)
    os.rename(temporary, target)


def best(data, flush, repeat):
    target = os.path.join(DIR, "file")
    times = []
    for _ in range(RUNS):
        start = time.perf_counter()
        for _ in range(repeat):
            replace(target, data, flush)
        times.append((time.perf_counter() - start) / repeat)
    os.remove(target)
    return min(times)


print(f"in {DIR}, best of {RUNS} runs")
for name, data, repeat in CASES:
    plain = best(data, False, repeat)
    flushed = best(data, True, repeat)
    print(f"{name:24s} plain {plain * 1e3:8.2f} ms   fdatasync {flushed * 1e3:8.2f} ms   ratio {flushed / plain:6.1f}x")
os.rmdir(DIR)
