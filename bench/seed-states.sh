#!/usr/bin/env bash
# Does a routine's speed in a run follow the run's seed? Runs one cell
# (random input, no budget, not counted) RUNS times for each of the seeds
# 1..SEEDS, each run a fresh sortbench-cli process, and prints per seed the
# runs' medians and how many ran at the fast speed (within 1.25x of the
# fastest run's median), then how many seeds' runs all agreed. Seeds are
# what separate runs differ by: a seed whose runs agree with each other
# while other seeds' runs settle at another speed says the inputs a
# process sorts, not the process, decide it. About a minute; run it on a
# machine doing nothing else:
#   SEEDS=10 RUNS=3 bash bench/seed-states.sh [build-dir] [METHOD [N]]
# (default: straight-insertion 1000)
set -euo pipefail
source "$(dirname "$0")/common.sh" "${1:-}"
need_python3
method=${2:-straight-insertion}
n=${3:-1000}
seeds=${SEEDS:-10}
runs=${RUNS:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$cli" info | sed -n 3p
echo "$method at N = $n, random input; $runs runs per seed, each a fresh process"
echo
# Round by round, so that a slow spell of the host touches every seed alike.
for run in $(seq 1 "$runs"); do
  for seed in $(seq 1 "$seeds"); do
    "$cli" run --methods "$method" --patterns random --sizes "$n" --budget none --no-counts \
      --progress never --no-history --seed "$seed" --record "$work/s$seed-r$run.json" > /dev/null 2>&1
  done
done
python3 - "$work" "$seeds" "$runs" <<'PY'
import json, statistics, sys
work, seeds, runs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
def median_us(path):
    cell = json.load(open(path))["cells"][0]
    return statistics.median(s["batch_ns"] / cell["batch"] for s in cell["samples"]) / 1000
medians = {s: [median_us(f"{work}/s{s}-r{r}.json") for r in range(1, runs + 1)]
           for s in range(1, seeds + 1)}
fastest = min(min(m) for m in medians.values())
print("| seed | medians of its runs (µs) | runs at the fast speed |")
print("|---|---|---|")
agreeing = 0
for seed, m in medians.items():
    fast = sum(x <= 1.25 * fastest for x in m)
    agreeing += fast in (0, runs)
    print(f"| {seed} | {' '.join(f'{x:.1f}' for x in m)} | {fast} of {runs} |")
every = sum(1 for m in medians.values() for x in m if x <= 1.25 * fastest)
print(f"\nruns at the fast speed: {every} of {seeds * runs}; "
      f"seeds whose runs all ran at one speed: {agreeing} of {seeds}")
PY
