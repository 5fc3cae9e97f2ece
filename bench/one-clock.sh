#!/usr/bin/env bash
# Does judging each sample over the state probe before it hold better
# between runs than the times alone? RUNS separate runs of the six methods
# on random input at N = 1000 and 10000 with no budget (each a fresh
# sortbench-cli process, release build), then every pair of them compared
# both ways (compare, and compare --plain-time): the cells of identical code
# called slower, faster or withheld, and how far B/A strays from 1 (median
# and 90th percentile of |B/A - 1|), and how each run's times follow its
# state probes. Then PLANTED replays of the first run
# with quick sort replaced by the planted 10% slower one, compared with it
# both ways: its cells called slower. About two minutes:
#   RUNS=6 PLANTED=3 [KEEP=FOLDER] bash bench/one-clock.sh [build-dir]
set -euo pipefail
source "$(dirname "$0")/common.sh" "${1:-}"
need_python3
runs=${RUNS:-6}
planted=${PLANTED:-3}
# KEEP=FOLDER keeps the records there.
if [[ -n ${KEEP:-} ]]; then
  work=$KEEP
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi

"$cli" info | head -3
for i in $(seq 1 "$runs"); do
  "$cli" run --patterns random --sizes 1000,10000 --budget none --progress never \
    --record "$work/run$i.json" > /dev/null 2>&1
done
sed 's/"quick"/"planted-slow"/g' "$work/run1.json" > "$work/slow.json"
for i in $(seq 1 "$planted"); do
  "$cli" --planted-methods replay "$work/slow.json" --record "$work/slow$i.json" \
    --progress never > /dev/null 2>&1
  # The stand-in is compared as quick sort.
  sed 's/"planted-slow"/"quick"/g' "$work/slow$i.json" > "$work/planted$i.json"
done

for form in one-clock plain-time; do
  flags=()
  [[ $form == plain-time ]] && flags=(--plain-time)
  for i in $(seq 1 "$runs"); do
    for j in $(seq $((i + 1)) "$runs"); do
      "$cli" compare "$work/run$i.json" "$work/run$j.json" --format csv "${flags[@]}" \
        > "$work/$form-same-$i-$j.csv"
    done
  done
  for i in $(seq 1 "$planted"); do
    "$cli" compare "$work/run1.json" "$work/planted$i.json" --format csv "${flags[@]}" \
      > "$work/$form-planted-$i.csv"
  done
done

python3 - "$work" "$runs" <<'PY'
import csv, glob, json, math, statistics, sys
work, runs = sys.argv[1], int(sys.argv[2])

# Per run: its cells' medians over each cell's median across the runs
# (geometric mean), against its state probes (the mean of their middle
# half, as compare reads a run's clock), and the CPU it measured on.
records = [json.load(open(f"{work}/run{i}.json")) for i in range(1, runs + 1)]
keys = [(c["method"], c["n"]) for c in records[0]["cells"]]
def cell(r, k):
    return next(c for c in r["cells"] if (c["method"], c["n"]) == k)
typical = {k: statistics.median(cell(r, k)["stats"]["median_ns"] for r in records) for k in keys}
def clock(r):
    v = sorted(s["state_ns"] for c in r["cells"] for s in c["samples"] if s.get("state_ns"))
    q = len(v) // 4
    return statistics.mean(v[q:len(v) - q])
times = [statistics.geometric_mean([cell(r, k)["stats"]["median_ns"] / typical[k] for k in keys])
         for r in records]
clocks = [clock(r) for r in records]
print("\n| run | CPU | cells over their typical median | state probe (ns) |")
print("|---|---|---|---|")
for i, r in enumerate(records):
    print(f"| {i + 1} | {r['probes']['cpu']} | {times[i]:.3f} | {clocks[i]:.0f} |")
mt, mc = statistics.mean(times), statistics.mean(clocks)
cov = sum((t - mt) * (c - mc) for t, c in zip(times, clocks))
spread = math.sqrt(sum((t - mt) ** 2 for t in times) * sum((c - mc) ** 2 for c in clocks))
if spread > 0:
    print(f"correlation of the runs' times with their state probes: r = {cov / spread:.2f}")
print("\n| judged | cell pairs of identical code | slower | faster | withheld |"
      " median abs(B/A - 1) | 90th percentile | planted-slow's cells called slower |")
print("|---|---|---|---|---|---|---|---|")
for form in ("one-clock", "plain-time"):
    rows = [r for f in sorted(glob.glob(f"{work}/{form}-same-*.csv")) for r in csv.DictReader(open(f))]
    off = sorted(abs(float(r["ratio"]) - 1) * 100 for r in rows if r["ratio"])
    count = lambda v: sum(r["verdict"] == v for r in rows)
    planted = [r for f in sorted(glob.glob(f"{work}/{form}-planted-*.csv"))
               for r in csv.DictReader(open(f)) if r["method"] == "quick"]
    slower = sum(r["verdict"] == "slower" for r in planted)
    print(f"| {form} | {len(rows)} | {count('slower')} | {count('faster')} |"
          f" {count('machine-differed')} | {statistics.median(off):.2f}% |"
          f" {off[int(0.9 * len(off))]:.2f}% | {slower} of {len(planted)} |")
PY
