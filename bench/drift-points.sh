#!/usr/bin/env bash
# How wide should the machine's drift between runs widen a run's
# intervals? RUNS separate runs (fresh sortbench-cli processes, release
# build) of the six methods on random input at N = 1000 and 10000 with no
# budget, from an empty history of the machine's runs, so that the drift
# is taken from 3, 4, ... earlier runs. Every group of five runs is then
# judged twice on the same samples: with the intervals as recorded (the
# drift times Student's t for the earlier runs' degrees of freedom) and as
# the normal's 1.96 would have widened them: the runs whose probes agree
# with the group's middle one, the cells within 1.10x, how often a run's
# interval (and its detectable change) holds another run's median, the
# median half-width; and the runs that warned of a level unlike their
# earlier runs', each group judged once more without them (their probes
# disagree with the machine's usual level), and how many groups of a warm
# history meet all three parts of 11 of 12 cells within 1.10x, 90% held
# and a median half-width of at most 5%. KEEP=FOLDER keeps the records
# there. About half a minute for RUNS=20:
#   RUNS=20 bash bench/drift-points.sh [build-dir]
set -euo pipefail
source "$(dirname "$0")/common.sh" "${1:-}"
need_python3
runs=${RUNS:-20}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_STATE_HOME=$work/state

"$cli" info | head -3
for i in $(seq 1 "$runs"); do
  "$cli" run --patterns random --sizes 1000,10000 --budget none --progress never \
    --record "$work/run$i.json" > /dev/null 2>&1
done
if [[ -n ${KEEP:-} ]]; then
  mkdir -p "$KEEP"
  cp "$work"/run*.json "$KEEP"
fi
PYTHONPATH=bench python3 - "$work" "$runs" <<'PY'
import copy, json, math, statistics, sys
from runs_hold import cells_of, hold, kept_runs, share
# Student's 97.5% points for 1..19 degrees of freedom (kDriftMaxRuns - 1).
T975 = [12.706, 4.303, 3.182, 2.776, 2.571, 2.447, 2.365, 2.306, 2.262, 2.228,
        2.201, 2.179, 2.160, 2.145, 2.131, 2.120, 2.110, 2.101, 2.093]
work, runs = sys.argv[1], int(sys.argv[2])
records = [json.load(open(f"{work}/run{i}.json")) for i in range(1, runs + 1)]

def by_normal(record):
    """The record's intervals as 1.96 x the drift would have widened them."""
    record = copy.deepcopy(record)
    drift = record.get("machine_drift")
    for cell in record["cells"] if drift else []:
        interval, median = cell.get("interval"), cell["stats"]["median_ns"]
        if not interval:
            continue
        recorded = T975[drift["runs"] - 2] * drift["percent"] / 100 * median
        normal = 1.959964 * drift["percent"] / 100 * median
        below = math.sqrt(max((median - interval["low_ns"]) ** 2 - recorded ** 2, 0))
        above = math.sqrt(max((interval["high_ns"] - median) ** 2 - recorded ** 2, 0))
        interval["low_ns"] = median - math.hypot(below, normal)
        interval["high_ns"] = median + math.hypot(above, normal)
        interval["detectable_percent"] = (
            (interval["high_ns"] - interval["low_ns"]) / 2 / median * math.sqrt(2) * 100)
    return record

print("drift per run (%, earlier runs):",
      [(round(r["machine_drift"]["percent"], 2), r["machine_drift"]["runs"])
       if "machine_drift" in r else None for r in records])
print("runs unlike their earlier runs (run: percent slower):",
      [(i + 1, round(w["value"], 1)) for i, r in enumerate(records)
       for w in r.get("warnings", []) if w["kind"] == "unlike-earlier-runs"])
def unlike(record):
    return any(w["kind"] == "unlike-earlier-runs" for w in record.get("warnings", []))

print("\n| runs | widened by | kept | cells within 1.10x | interval holds another run's median"
      " | detectable change holds it | median half-width |")
print("|---|---|---|---|---|---|---|")
met = {}
for first in range(0, runs - 4, 5):
    for label, form, leave_out in [("t", records, False), ("1.96", [by_normal(r) for r in records], False),
                                   ("t, the runs that warned left out", records, True)]:
        group = form[first:first + 5]
        kept = [i for i in kept_runs(group) if not (leave_out and unlike(group[i]))]
        if not kept:
            print(f"| {first + 1}-{first + 5} | {label} | 0 of 5 | | | | |")
            continue
        held = hold(cells_of(group, kept))
        half = statistics.median(held["halves"])
        print(f"| {first + 1}-{first + 5} | {label} | {len(kept)} of 5 | {held['within']} of"
              f" {len(held['cells'])} | {share(held['covered'], held['pairs'])} |"
              f" {share(held['band'], held['pairs'])} | {half:.1f}% |")
        if first >= 5:  # a warm history: the first five runs took in none or few
            met.setdefault(label, []).append(
                held["within"] >= 11 and held["covered"] >= 0.9 * held["pairs"] and half <= 5)
print("\ngroups from the sixth run on with 11 of 12 cells within 1.10x, 90% held and a median"
      " half-width of at most 5%:",
      "; ".join(f"{label} {sum(ok)} of {len(ok)}" for label, ok in met.items()))
PY
