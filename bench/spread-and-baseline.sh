#!/usr/bin/env bash
# Do a run's intervals hold across runs, and does a baseline in the same run
# tell a 10% slower routine from the same one? Each run is a fresh
# sortbench-cli process (release build), as a user makes them:
#   1. RUNS separate runs of the six methods on random input at N = 1000
#      and 10000 with no budget: per cell, the largest median over the
#      smallest among the runs whose probes agree with the middle one (as
#      compare judges a machine: each probe, and all within 5%); how
#      often one run's 95% interval holds another's median; the intervals'
#      median half-width;
#   2. quick sort, the planted 10% slower quick sort and quick sort again,
#      timed against quick sort in the same run (--baseline), on a quiet
#      machine and with a CPU-bound process on the other CPU: the share of
#      planted-slow's cells called slower, and of quick#2's called anything
#      but equivalent or inconclusive.
# Extra arguments go to every run (e.g. --processes 3). About four minutes
# on a machine doing nothing else:
#   bash bench/spread-and-baseline.sh [build-dir] [run options...]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
shift || true
cli=$build/cli/sortbench-cli
[[ -x $cli ]] || { echo "build $cli first: cmake --build --preset release" >&2; exit 1; }
command -v python3 > /dev/null || { echo "needs python3: apt-get install python3" >&2; exit 1; }
runs=${RUNS:-5}
work=$(mktemp -d)
hog_pid=
trap '[[ -n $hog_pid ]] && kill $hog_pid 2>/dev/null; rm -rf "$work"' EXIT

"$cli" info | head -3
for i in $(seq 1 "$runs"); do
  "$cli" run --patterns random --sizes 1000,10000 --budget none --progress never \
    --record "$work/run$i.json" "$@" > /dev/null
done
python3 - "$work" "$runs" <<'PY'
import json, statistics, sys
work, runs = sys.argv[1], int(sys.argv[2])
records = [json.load(open(f"{work}/run{i}.json")) for i in range(1, runs + 1)]
thresholds = [25, 50, 8]  # kProbeThresholdsPercent
def probe_medians(r):
    samples = r["probes"]["samples"]
    return [statistics.median(s["ns"][k] for s in samples) for k in range(3)]
medians = [probe_medians(r) for r in records]
order = sorted(range(runs), key=lambda i: statistics.geometric_mean(medians[i]))
middle = medians[order[runs // 2]]
# Agreeing as `compare` judges two runs' machines: each probe within its
# threshold, and the probes together (their geometric mean) within the
# comparison's 5% margin.
def moved(a, b):
    return (statistics.geometric_mean([b[k] / a[k] for k in range(3)]) - 1) * 100
agree = [i for i in range(runs)
         if all(abs(medians[i][k] / middle[k] - 1) * 100 <= thresholds[k] for k in range(3))
         and abs(moved(middle, medians[i])) <= 5]
print("\nprobe medians per run (ns):", [[round(x) for x in m] for m in medians])
print(f"\nruns: {runs}; probes agree with the middle run: {len(agree)} (left out: {runs - len(agree)});"
      f" CPUs measured on: {[r['probes']['cpu'] for r in records]}")
cells = {}
for i in agree:
    for c in records[i]["cells"]:
        cells.setdefault((c["method"], c["n"]), []).append(c)
print("\n| cell | medians (µs) | largest / smallest | half-widths % |")
print("|---|---|---|---|")
within, covered, pairs, halves = 0, 0, 0, []
# The band of the detectable change (median ± half-width × √2) speaks of
# another run of the same precision; the interval of one run's median does not.
band_covered = 0
for key, cs in cells.items():
    ms = [c["stats"]["median_ns"] for c in cs]
    spread = max(ms) / min(ms)
    within += spread <= 1.10
    hw = []
    for a in cs:
        iv = a.get("interval")
        if not iv:
            continue
        hw.append((iv["high_ns"] - iv["low_ns"]) / 2 / a["stats"]["median_ns"] * 100)
        m = a["stats"]["median_ns"]
        reach = m * iv["detectable_percent"] / 100
        for b in cs:
            if b is not a:
                pairs += 1
                covered += iv["low_ns"] <= b["stats"]["median_ns"] <= iv["high_ns"]
                band_covered += abs(b["stats"]["median_ns"] - m) <= reach
    halves += hw
    print(f"| {key[0]} {key[1]} | {' '.join(f'{m / 1000:.1f}' for m in ms)} | {spread:.3f} |"
          f" {' '.join(f'{h:.1f}' for h in hw)} |")
print(f"\ncells within 1.10x: {within} of {len(cells)}; intervals holding another run's median:"
      f" {covered} of {pairs} ({100 * covered / max(pairs, 1):.0f}%); median half-width"
      f" {statistics.median(halves):.1f}%; within the detectable change of another run's median:"
      f" {band_covered} of {pairs} ({100 * band_covered / max(pairs, 1):.0f}%)")
PY

baseline_run() {
  "$cli" --planted-methods run --methods quick,planted-slow,quick --baseline quick \
    --patterns random,descending,organ-pipe,sawtooth --sizes 100,1000,10000 --budget none \
    --no-counts --progress never --format csv "$@"
}
tally() {
  tr -d '\r' | awk -F, 'NR == 1 { for (i = 1; i <= NF; i++) col[$i] = i; next }
    $1 == "planted-slow" { n++; s += $col["baseline_verdict"] == "slower" }
    $1 == "quick#2" { m++; f += $col["baseline_verdict"] == "slower" || $col["baseline_verdict"] == "faster" }
    END { printf "%d of %d | %d of %d\n", s, n, f, m }'
}
echo
echo "| machine | planted-slow called slower | quick#2 called slower or faster |"
echo "|---|---|---|"
echo "| quiet | $(baseline_run "${@:1}" | tally) |"
measuring=$(baseline_run --record "$work/b.json" "${@:1}" > /dev/null; python3 -c "import json,sys; print(json.load(open(sys.argv[1]))['probes']['cpu'])" "$work/b.json")
other=$(( (measuring + 1) % $(nproc) ))
taskset -c "$other" sh -c 'while :; do :; done' &
hog_pid=$!
echo "| CPU-bound process on CPU $other | $(baseline_run --cpu "$measuring" "${@:1}" | tally) |"
