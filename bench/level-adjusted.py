"""Would times moved by the state probe's level hold between runs better?
Reads the records of batches that `KEEP=FOLDER RUNS=20 bash
bench/drift-points.sh` kept, one folder a batch, and for each: how closely
a run's shift (the median over its cells of each median's distance from
the batch's) follows its state-probe level; the spread of that shift as
measured and once each run's figures are divided by its level over the
median of the runs before it (up to 20, as the lab's history takes them);
and every group of five runs from the sixth on judged both ways, with the
intervals as recorded (only moved, in the second). The lab reports the
times as measured; this only asks what the other form would give.
  python3 bench/level-adjusted.py FOLDER...
"""
import copy
import glob
import json
import math
import os
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from runs_hold import cells_of, hold, share  # noqa: E402

MAX_RUNS = 20  # kDriftMaxRuns


def records(folder):
    files = glob.glob(os.path.join(folder, "run*.json"))
    files.sort(key=lambda f: int(os.path.basename(f)[3:-5]))
    return [json.load(open(f)) for f in files]


def level(record):
    """The mean of the middle half of the run's state probes, as the lab keeps it."""
    states = sorted(s["state_ns"] for c in record["cells"] for s in c["samples"])
    quarter = len(states) // 4
    middle = states[quarter:len(states) - quarter]
    return sum(middle) / len(middle)


def shifts(runs):
    """Each run's median distance (%, of the logarithms) from the batch's medians."""
    by_cell = {}
    for i, r in enumerate(runs):
        for c in r["cells"]:
            by_cell.setdefault((c["method"], c["n"]), {})[i] = c["stats"]["median_ns"]
    return [statistics.median(math.log(v[i] / statistics.median(v.values())) * 100
                              for v in by_cell.values() if i in v) for i in range(len(runs))]


def moved(record, factor):
    """The record with every median and interval divided by factor."""
    record = copy.deepcopy(record)
    for c in record["cells"]:
        c["stats"]["median_ns"] /= factor
        if c.get("interval"):
            c["interval"]["low_ns"] /= factor
            c["interval"]["high_ns"] /= factor
    return record


def meets(held):
    half = statistics.median(held["halves"])
    return held["within"] >= 11 and held["covered"] >= 0.9 * held["pairs"] and half <= 5


def main(folders):
    met = {"as measured": 0, "moved by the level": 0}
    groups = 0
    for folder in folders:
        runs = records(folder)
        levels = [level(r) for r in runs]
        logs = [math.log(x) * 100 for x in levels]
        shift = shifts(runs)
        factors = [None] * len(runs)
        for i in range(len(runs)):
            earlier = logs[max(0, i - MAX_RUNS):i]
            if len(earlier) >= 3:
                factors[i] = math.exp((logs[i] - statistics.median(earlier)) / 100)
        warm = [i for i, f in enumerate(factors) if f]
        adjusted = [shift[i] - math.log(factors[i]) * 100 for i in warm]
        print(f"{folder}: {len(runs)} runs; shift against level r ="
              f" {statistics.correlation(shift, logs):.2f}; spread of the shift"
              f" {statistics.stdev(shift[i] for i in warm):.2f}% as measured,"
              f" {statistics.stdev(adjusted):.2f}% moved by the level")
        forms = {"as measured": runs,
                 "moved by the level": [moved(r, f) if f else r for r, f in zip(runs, factors)]}
        for first in range(5, len(runs) - 4, 5):
            groups += 1
            line = []
            for name, form in forms.items():
                held = hold(cells_of(form, list(range(first, first + 5))))
                met[name] += meets(held)
                line.append(f"{name}: {held['within']} of 12 within 1.10x,"
                            f" {share(held['covered'], held['pairs'])} held,"
                            f" half-width {statistics.median(held['halves']):.1f}%")
            print(f"  runs {first + 1}-{first + 5}: " + "; ".join(line))
    print("groups meeting all three parts:",
          "; ".join(f"{name} {count} of {groups}" for name, count in met.items()))


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: python3 bench/level-adjusted.py FOLDER...")
    main(sys.argv[1:])
