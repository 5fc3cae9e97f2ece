#!/usr/bin/env bash
# Two forms of one run, in turn, each run a fresh sortbench-cli process
# (release build), so that a slow hour of the machine falls on both alike:
# the six methods on random input at N = 1000 and 10000 with no budget, RUNS
# times each. Form A adds the options in $FORM_A, form B those in $FORM_B
# (default: A "--processes 3", B nothing, the default). For each form, over
# its runs whose probes agree with its middle run as compare judges a
# machine: the cells whose largest median is within 1.10x of the smallest,
# how often a run's 95% interval (and its detectable change) holds another
# run's median, the intervals' median half-width, the median elapsed time
# and the part of it spent on the speed probes (comparing CPUs, warm-ups,
# timings through the run), and how much slower a cell's first sample in a process that took over is
# than that process's later passes. About 2 minutes for RUNS=8 on a quiet
# machine:
#   FORM_A="--warmup-time 0" RUNS=8 bash bench/alternate-forms.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
cli=$build/cli/sortbench-cli
[[ -x $cli ]] || { echo "build $cli first: cmake --build --preset release" >&2; exit 1; }
command -v python3 > /dev/null || { echo "needs python3: apt-get install python3" >&2; exit 1; }
runs=${RUNS:-8}
read -r -a form_a <<< "${FORM_A---processes 3}"
read -r -a form_b <<< "${FORM_B-}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/a" "$work/b"

"$cli" info | head -3
for i in $(seq 1 "$runs"); do
  for form in a b; do
    if [[ $form == a ]]; then extra=("${form_a[@]}"); else extra=("${form_b[@]}"); fi
    "$cli" run --patterns random --sizes 1000,10000 --budget none --progress never \
      --record "$work/$form/run$i.json" "${extra[@]}" > /dev/null 2>&1
  done
done
python3 - "$work" "$runs" "${FORM_A---processes 3}" "${FORM_B-}" <<'PY'
import json, statistics, sys
work, runs, names = sys.argv[1], int(sys.argv[2]), {"a": sys.argv[3], "b": sys.argv[4]}
thresholds = [25, 50, 8]  # kProbeThresholdsPercent

def probe_medians(r):
    samples = r["probes"]["samples"]
    return [statistics.median(s["ns"][k] for s in samples) for k in range(3)]

def moved(a, b):
    return (statistics.geometric_mean([b[k] / a[k] for k in range(3)]) - 1) * 100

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
    medians = [probe_medians(r) for r in records]
    order = sorted(range(runs), key=lambda i: statistics.geometric_mean(medians[i]))
    middle = medians[order[runs // 2]]
    kept = [i for i in range(runs)
            if all(abs(medians[i][k] / middle[k] - 1) * 100 <= thresholds[k] for k in range(3))
            and abs(moved(middle, medians[i])) <= 5]
    cells = {}
    for i in kept:
        for c in records[i]["cells"]:
            cells.setdefault((c["method"], c["n"]), []).append(c)
    within, covered, band, pairs, halves, spreads = 0, 0, 0, 0, [], []
    for cs in cells.values():
        ms = [c["stats"]["median_ns"] for c in cs]
        spreads.append(max(ms) / min(ms))
        within += spreads[-1] <= 1.10
        for a in cs:
            iv = a.get("interval")
            if not iv:
                continue
            m = a["stats"]["median_ns"]
            halves.append((iv["high_ns"] - iv["low_ns"]) / 2 / m * 100)
            reach = m * iv["detectable_percent"] / 100
            for b in cs:
                if b is not a:
                    pairs += 1
                    covered += iv["low_ns"] <= b["stats"]["median_ns"] <= iv["high_ns"]
                    band += abs(b["stats"]["median_ns"] - m) <= reach
    firsts = [x for i in kept for x in first_sample_ratios(records[i])]
    elapsed = statistics.median(r["elapsed_seconds"] for r in records)
    probing = statistics.median(r["overhead"]["probe_seconds"] for r in records)
    first = f"{statistics.median(firsts):.3f} ({len(firsts)})" if firsts else "-"
    print(f"| {names[form] or '(default)'} | {len(kept)} of {runs} | {within} of {len(cells)} |"
          f" {max(spreads):.3f} | {100 * covered / max(pairs, 1):.0f}% |"
          f" {100 * band / max(pairs, 1):.0f}% | {statistics.median(halves):.1f}% |"
          f" {elapsed:.2f} s ({probing:.2f} s) | {first} |")
PY
