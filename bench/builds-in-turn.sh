#!/usr/bin/env bash
# The same routines in several builds, each run a fresh sortbench-cli
# process, the builds in turn ROUNDS times (so a slow hour of the machine
# falls on all alike): straight insertion, shaker and bubble sort on random
# input at N = 1000, one process a run, twelve samples a cell. Per build
# and method: the median of the runs' medians, the fastest and slowest
# run, and how many runs came within 1.25x of the fastest run of any build
# (a routine at two speeds shows as a count below ROUNDS). Builds whose
# routines lie at other places in a page differ here with identical code.
# About ten seconds for four builds here:
#   ROUNDS=20 bash bench/builds-in-turn.sh BUILD-DIR BUILD-DIR...
set -euo pipefail
source "$(dirname "$0")/common.sh" "${1:-}"
need_python3
rounds=${ROUNDS:-20}
(( $# >= 1 )) || { echo "usage: bash bench/builds-in-turn.sh BUILD-DIR..." >&2; exit 2; }
for build in "$@"; do
  [[ -x $build/cli/sortbench-cli ]] || { echo "no $build/cli/sortbench-cli" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for i in $(seq 1 "$rounds"); do
  for build in "$@"; do
    "$build/cli/sortbench-cli" run --methods straight-insertion,shaker,bubble --patterns random \
      --sizes 1000 --budget none --processes 1 --max-samples 12 --no-counts --progress never \
      --format csv 2> /dev/null |
      awk -F, -v b="$build" 'NR == 1 { for (i = 1; i <= NF; i++) col[$i] = i; next }
        { print b "\t" $1 "\t" $col["median_ns"] }' >> "$work/medians.tsv"
  done
done
python3 - "$work/medians.tsv" "$@" <<'PY'
import collections, statistics, sys
runs = collections.defaultdict(list)
for line in open(sys.argv[1]):
    build, method, median = line.rstrip("\n").split("\t")
    runs[(method, build)].append(float(median) / 1000)
print("| method | build | median of runs (µs) | fastest | slowest | runs within 1.25x of the fastest |")
print("|---|---|---|---|---|---|")
for method in dict.fromkeys(m for m, _ in runs):
    best = min(min(v) for (m, _), v in runs.items() if m == method)
    for build in sys.argv[2:]:
        v = runs[(method, build)]
        near = sum(x <= 1.25 * best for x in v)
        print(f"| {method} | {build} | {statistics.median(v):.1f} | {min(v):.1f} | {max(v):.1f} |"
              f" {near} of {len(v)} |")
PY
