#!/usr/bin/env bash
# Two builds of the command line in turn on the same --baseline plan
# (quick sort, the planted 10% slower quick sort and quick sort again, timed
# against quick sort, 4 patterns x N = 100, 1000, 10000, no budget), each
# run a fresh process, RUNS rounds quiet and RUNS with a CPU-bound process
# on another CPU than the one measured on: per run, planted-slow's cells
# called slower, quick#2's called slower or faster, the seconds it took and
# the samples it took. About a minute for RUNS=4 on a quiet machine:
#   RUNS=4 bash bench/baseline-builds.sh BUILD-DIR-A BUILD-DIR-B
set -euo pipefail
[[ $# -eq 2 ]] || { echo "usage: bash bench/baseline-builds.sh BUILD-DIR-A BUILD-DIR-B" >&2; exit 2; }
source "$(dirname "$0")/common.sh" "$1"
cli_a=$cli
source "$(dirname "$0")/common.sh" "$2"
cli_b=$cli
need_python3
(( $(nproc) > 1 )) || { echo "one CPU: nowhere to put the other process" >&2; exit 1; }
runs=${RUNS:-4}
work=$(mktemp -d)
hog_pid=
trap '[[ -n $hog_pid ]] && kill $hog_pid 2>/dev/null; rm -rf "$work"' EXIT

measuring=$(( $(nproc) - 1 ))
other=0
run() {
  local cli=$1 name=$2 machine=$3 started ended
  started=$(date +%s.%N)
  "$cli" --planted-methods run --methods quick,planted-slow,quick --baseline quick \
    --patterns random,descending,organ-pipe,sawtooth --sizes 100,1000,10000 --budget none \
    --no-counts --progress never --format csv --cpu "$measuring" 2> /dev/null > "$work/run.csv"
  ended=$(date +%s.%N)
  python3 - "$work/run.csv" "$name" "$machine" "$started" "$ended" <<'PY'
import csv, sys
path, name, machine, started, ended = sys.argv[1:]
slower = planted = flagged = twins = samples = 0
for row in csv.DictReader(open(path)):
    samples += int(row["samples"])
    if row["method"] == "planted-slow":
        planted += 1
        slower += row["baseline_verdict"] == "slower"
    elif row["method"] == "quick#2":
        twins += 1
        flagged += row["baseline_verdict"] in ("slower", "faster")
print(f"| {name} | {machine} | {slower} of {planted} | {flagged} of {twins} |"
      f" {float(ended) - float(started):.1f} | {samples} |")
PY
}

echo "A: $("$cli_a" --version 2>&1 | head -1)"
echo "B: $("$cli_b" --version 2>&1 | head -1)"
echo "measuring on CPU $measuring"
echo
echo "| build | machine | planted-slow called slower | quick#2 called slower or faster | seconds | samples |"
echo "|---|---|---|---|---|---|"
for i in $(seq 1 "$runs"); do
  run "$cli_a" A quiet
  run "$cli_b" B quiet
done
taskset -c "$other" sh -c 'while :; do :; done' &
hog_pid=$!
for i in $(seq 1 "$runs"); do
  run "$cli_a" A "CPU $other busy"
  run "$cli_b" B "CPU $other busy"
done
