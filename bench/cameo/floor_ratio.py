#!/usr/bin/env python3
"""cameo-card against the bare I/O of its job on one core with Pillow
(pillow_floor.py: decode the photograph, write four RGBA PNGs at zlib
level 1), timed in alternation on the same photograph, several rounds.
Prints the medians of wall time, CPU time (user + sys) and peak memory, and
the ratios cameo-card / floor. This machine's speed drifts, so only the
ratios of one run mean anything.

    floor_ratio.py CAMEO_CARD_BINARY[,BINARY...] WORKDIR ROUNDS PHOTO...

Several binaries, separated by commas (an old build and a new one), run one
after another in every round, each before the same floor run, so their
ratios come from one sitting.

The program writes its layers under the user's Documents folder, as it
always does; each run's output folder is removed after it is measured.
"""
import base64
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

FLOOR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pillow_floor.py")
PYTHON = "/usr/bin/python3"  # Debian's, where python3-pil is installed


def measure(argv):
    """Wall seconds, CPU seconds and peak resident MB of one child process."""
    start = time.monotonic()
    child = subprocess.Popen(argv, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - start
    if status != 0:
        sys.exit("%s failed with status %d" % (argv[0], status))
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024


def run_card(binary, job):
    for name in os.listdir(job):
        if name != "request.json":
            os.remove(os.path.join(job, name))
    figures = measure([binary, job])
    with open(os.path.join(job, "result.json")) as f:
        shutil.rmtree(json.load(f)["folder"])
    return figures


def main():
    binaries, work, rounds, photos = sys.argv[1].split(","), sys.argv[2], int(sys.argv[3]), sys.argv[4:]
    for photo in photos:
        job = os.path.join(work, "job")
        floor_out = os.path.join(work, "floor")
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(job)
        os.makedirs(floor_out)
        with open(photo, "rb") as f:
            data = base64.b64encode(f.read()).decode()
        with open(os.path.join(job, "request.json"), "w") as f:
            json.dump({"title": "Grace Hopper", "subtitle": "Computer scientist", "data": data}, f)
        cards, floor = [[] for _ in binaries], []
        for _ in range(rounds):
            for binary, card in zip(binaries, cards):
                card.append(run_card(binary, job))
            floor.append(measure([PYTHON, FLOOR, photo, floor_out]))
        med = lambda runs, i: statistics.median(r[i] for r in runs)
        names = ["cameo-card"] if len(binaries) == 1 else binaries
        print("%s, median of %d rounds:" % (os.path.basename(photo), rounds))
        print("  %-12s %8s %8s %9s" % ("", "wall s", "CPU s", "peak MB"))
        for name, runs in list(zip(names, cards)) + [("Pillow floor", floor)]:
            print("  %-12s %8.2f %8.2f %9.0f" % (name, med(runs, 0), med(runs, 1), med(runs, 2)))
        for name, card in zip(names, cards):
            print("  ratio %s / floor: wall %.2fx, CPU %.2fx" % (name, med(card, 0) / med(floor, 0), med(card, 1) / med(floor, 1)))
            # Each round's own ratio too: drift between rounds cancels within one.
            print("    per-round wall ratios: " + " ".join("%.2f" % (c[0] / f[0]) for c, f in zip(card, floor)))
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
