#!/usr/bin/env bash
# Prints roomstrip's speed and memory figures. Run after a Release build:
#   bench/roomstrip/run.sh [build-dir]
# 1. In-memory block loop (Google Benchmark): frames/s and real-time factor
#    for 1, 2 and 8 channels at 48000 Hz, fast and reference engines.
# 2. The program through pipes: stereo 48000 Hz noise from sox, wall time and
#    peak resident memory for 10 seconds and for 10 minutes of input.
# Bit-exactness of the fast engine against the reference is checked by the
# tests (roomstrip_tests), not here.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
program=$build/roomstrip

"$build/roomstrip_bench" --benchmark_min_time=2

measure() {  # seconds of stereo 48 kHz pink noise through the program
  local seconds=$1 log
  log=$(mktemp)
  sox -n -t f32 -r 48000 -c 2 - synth "$seconds" pinknoise vol 0.5 2>/dev/null |
    /usr/bin/time -f "%e %U %S %M" -o "$log" "$program" -c 2 -r 48000 -s 0.5 >/dev/null
  read -r wall user system rssKiB <"$log"
  rm -f "$log"
  echo "pipe, stereo 48000 Hz, ${seconds} s of input: roomstrip CPU ${user} s user + ${system} s sys," \
    "${wall} s wall (paced by sox), peak RSS ${rssKiB} KiB"
}
measure 10
measure 600
