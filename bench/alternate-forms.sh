#!/usr/bin/env bash
# Two forms of one run, in turn, each run a fresh sortbench-cli process
# (release build), so that a slow hour of the machine falls on both alike:
# the six methods on random input at N = 1000 and 10000 with no budget, RUNS
# times each. Form A adds the options in $FORM_A, form B those in $FORM_B
# (default: A "--processes 3", B nothing, the default); form A runs the
# build in $BUILD_A when it is set (a build folder: two builds in turn).
# For each form, over its runs whose probes agree with its middle run as
# compare judges a machine: the cells whose largest median is within 1.10x
# of the smallest, how often a run's 95% interval (and its detectable
# change) holds another run's median, the intervals' median half-width,
# the median elapsed time and the part of it spent on the speed probes
# (comparing CPUs, warm-ups, timings through the run), and how much slower
# a cell's first sample in a process that took over is than that process's
# later passes. About 2 minutes for RUNS=8 on a quiet machine:
#   FORM_A="--warmup-time 0" RUNS=8 bash bench/alternate-forms.sh [build-dir]
#   BUILD_A=BUILD-BEFORE FORM_A= RUNS=12 bash bench/alternate-forms.sh [build-dir]
set -euo pipefail
source "$(dirname "$0")/common.sh" "${1:-}"
need_python3
runs=${RUNS:-8}
cli_a=$cli
if [[ -n ${BUILD_A:-} ]]; then
  cli_a=$BUILD_A/cli/sortbench-cli
  [[ -x $cli_a ]] || { echo "no $cli_a" >&2; exit 1; }
fi
read -r -a form_a <<< "${FORM_A---processes 3}"
read -r -a form_b <<< "${FORM_B-}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/a" "$work/b"

"$cli" info | head -3
[[ $cli_a == "$cli" ]] || "$cli_a" --version
for i in $(seq 1 "$runs"); do
  for form in a b; do
    if [[ $form == a ]]; then extra=("${form_a[@]}") run_cli=$cli_a; else extra=("${form_b[@]}") run_cli=$cli; fi
    "$run_cli" run --patterns random --sizes 1000,10000 --budget none --progress never \
      --record "$work/$form/run$i.json" "${extra[@]}" > /dev/null 2>&1
  done
done
PYTHONPATH=bench python3 - "$work" "$runs" "${BUILD_A:+$BUILD_A }${FORM_A---processes 3}" "${FORM_B-}" <<'PY'
import json, statistics, sys
from runs_hold import cells_of, hold, kept_runs, share
work, runs, names = sys.argv[1], int(sys.argv[2]), {"a": sys.argv[3], "b": sys.argv[4]}

def first_sample_ratios(r):
    # A cell's first sample in each process after the first that took two
    # passes or more, over the median of that process's later passes.
    ratios = []
    for c in r["cells"]:
        passes = {}
        for s in c["samples"]:
            passes.setdefault(s["process"], {}).setdefault(s["pass"], []).append(s)
        for process, by_pass in passes.items():
            if process == 0 or len(by_pass) < 2:
                continue
            order = sorted(by_pass)
            first = min(by_pass[order[0]], key=lambda s: s["at_s"])
            later = statistics.median(s["batch_ns"] for p in order[1:] for s in by_pass[p])
            ratios.append(first["batch_ns"] / later)
    return ratios

print("\n| form | runs kept | cells within 1.10x | worst | interval holds another run's median"
      " | detectable change holds it | median half-width | median elapsed (probes) | first"
      " sample in a process that took over |")
print("|---|---|---|---|---|---|---|---|---|")
for form in ("a", "b"):
    records = [json.load(open(f"{work}/{form}/run{i}.json")) for i in range(1, runs + 1)]
    kept = kept_runs(records)
    held = hold(cells_of(records, kept))
    worst = max(spread for _, _, spread, _ in held["cells"])
    firsts = [x for i in kept for x in first_sample_ratios(records[i])]
    elapsed = statistics.median(r["elapsed_seconds"] for r in records)
    probing = statistics.median(r["overhead"]["probe_seconds"] for r in records)
    first = f"{statistics.median(firsts):.3f} ({len(firsts)})" if firsts else "-"
    print(f"| {names[form] or '(default)'} | {len(kept)} of {runs} |"
          f" {held['within']} of {len(held['cells'])} | {worst:.3f} |"
          f" {share(held['covered'], held['pairs'])} | {share(held['band'], held['pairs'])} |"
          f" {statistics.median(held['halves']):.1f}% | {elapsed:.2f} s ({probing:.2f} s) | {first} |")
PY
