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
# The runs take in and add to the machine's history of earlier runs, as
# every run does ($XDG_STATE_HOME/sortbench; the drift each run's intervals
# took in is printed): point XDG_STATE_HOME at a fresh folder to start
# without one, or pass --no-history. Extra arguments go to every run
# (e.g. --processes 3). About four minutes on a machine doing nothing else:
#   bash bench/spread-and-baseline.sh [build-dir] [run options...]
set -euo pipefail
source "$(dirname "$0")/common.sh" "${1:-}"
shift || true
need_python3
runs=${RUNS:-5}
work=$(mktemp -d)
hog_pid=
trap '[[ -n $hog_pid ]] && kill $hog_pid 2>/dev/null; rm -rf "$work"' EXIT

"$cli" info | head -3
for i in $(seq 1 "$runs"); do
  "$cli" run --patterns random --sizes 1000,10000 --budget none --progress never \
    --record "$work/run$i.json" "$@" > /dev/null
done
PYTHONPATH=bench python3 - "$work" "$runs" <<'PY'
import json, statistics, sys
from runs_hold import cells_of, hold, kept_runs, probe_medians, share
work, runs = sys.argv[1], int(sys.argv[2])
records = [json.load(open(f"{work}/run{i}.json")) for i in range(1, runs + 1)]
agree = kept_runs(records)
print("\nprobe medians per run (ns):", [[round(x) for x in probe_medians(r)] for r in records])
print("machine drift the intervals took in, per run (%, earlier runs):",
      [(round(r["machine_drift"]["percent"], 2), r["machine_drift"]["runs"]) if "machine_drift" in r
       else None for r in records])
print(f"\nruns: {runs}; probes agree with the middle run: {len(agree)} (left out: {runs - len(agree)});"
      f" CPUs measured on: {[r['probes']['cpu'] for r in records]}")
held = hold(cells_of(records, agree))
print("\n| cell | medians (µs) | largest / smallest | half-widths % |")
print("|---|---|---|---|")
for key, medians, spread, halves in held["cells"]:
    print(f"| {key[0]} {key[1]} | {' '.join(f'{m / 1000:.1f}' for m in medians)} | {spread:.3f} |"
          f" {' '.join(f'{h:.1f}' for h in halves)} |")
pairs = held["pairs"]
print(f"\ncells within 1.10x: {held['within']} of {len(held['cells'])}; intervals holding another"
      f" run's median: {held['covered']} of {pairs} ({share(held['covered'], pairs)}); median"
      f" half-width {statistics.median(held['halves']):.1f}%; within the detectable change of"
      f" another run's median: {held['band']} of {pairs} ({share(held['band'], pairs)})")
PY

# Their pairs judge themselves, and one of them runs beside a CPU-bound
# process on purpose: they stay out of the machine's history.
baseline_run() {
  "$cli" --planted-methods run --methods quick,planted-slow,quick --baseline quick \
    --patterns random,descending,organ-pipe,sawtooth --sizes 100,1000,10000 --budget none \
    --no-counts --progress never --no-history --format csv "$@"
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
