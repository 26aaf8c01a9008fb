#!/usr/bin/env bash
# Prints roomstrip's speed against its peer and its memory figures. Run after
# a Release build:   bench/roomstrip/run.sh [build-dir] [rounds]
# 1. Ratio table: CPU time (user + sys) of the FFTW-based peer
#    (/work/shared/bench/roomstrip_peer.c, built here; PEER_SOURCE overrides)
#    over roomstrip's, on the same 48000 Hz noise from a file, for 1, 2 and 8
#    channels; the two programs alternate, and each figure is the median of
#    the rounds. Input from a file, output to /dev/null.
# 2. In-memory block loop (Google Benchmark): frames/s and real-time factor
#    for the fastest and the reference engine.
# 3. Peak resident memory for 10 seconds and for 10 minutes of stereo input.
# RATIOS_ONLY=1 stops after the table.
# Bit-exactness of the engines against the reference is checked by the tests
# (roomstrip_tests), not here.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
rounds=${2:-7}
program=$build/roomstrip
work=${BENCH_DIR:-/tmp/roomstrip-bench}
peerSource=${PEER_SOURCE:-/work/shared/bench/roomstrip_peer.c}
mkdir -p "$work"

cc -O3 -o "$work/roomstrip_peer" "$peerSource" -lfftw3 -lm

# About 960 channel-seconds per run (about half a second of CPU): runs a
# quarter as long scattered the peer's time by a fifth between sittings.
declare -A seconds=([1]=960 [2]=480 [8]=120)
for channels in 1 2 8; do
  input=$work/noise-$channels-${seconds[$channels]}s.f32
  [[ -f $input ]] || sox -n -t f32 -r 48000 -c "$channels" "$input" \
    synth "${seconds[$channels]}" pinknoise vol 0.5 2>/dev/null
done

cpuSeconds() {  # program channels: user + sys of one run, in seconds
  local TIMEFORMAT='%3U %3S' times
  times=$({ time "$1" -c "$2" -r 48000 -s 0.5 <"$work/noise-$2-${seconds[$2]}s.f32" >/dev/null; } 2>&1)
  awk '{ printf "%.3f", $1 + $2 }' <<<"$times"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "== roomstrip against the FFTW peer, CPU seconds (user + sys), median of $rounds rounds"
printf '%-9s %10s %10s %18s\n' channels peer roomstrip "peer / roomstrip"
for channels in 1 2 8; do
  peerTimes=() ownTimes=()
  for ((round = 0; round < rounds; ++round)); do
    peerTimes+=("$(cpuSeconds "$work/roomstrip_peer" "$channels")")
    ownTimes+=("$(cpuSeconds "$program" "$channels")")
  done
  peer=$(printf '%s\n' "${peerTimes[@]}" | median)
  own=$(printf '%s\n' "${ownTimes[@]}" | median)
  printf '%-9s %10.3f %10.3f %17.2fx\n' "$channels" "$peer" "$own" "$(awk -v p="$peer" -v o="$own" 'BEGIN { print p / o }')"
done

[[ ${RATIOS_ONLY:-0} == 1 ]] && exit 0

echo
echo "== in-memory block loop"
"$build/bench/roomstrip_bench" --benchmark_min_time=1

echo
echo "== peak memory, stereo 48000 Hz through pipes"
measure() {  # seconds of stereo 48 kHz pink noise through the program
  local log
  log=$(mktemp)
  sox -n -t f32 -r 48000 -c 2 - synth "$1" pinknoise vol 0.5 2>/dev/null |
    /usr/bin/time -f "%M" -o "$log" "$program" -c 2 -r 48000 -s 0.5 >/dev/null
  echo "${1} s of input: peak RSS $(cat "$log") KiB"
  rm -f "$log"
}
measure 10
measure 600
