"""What the state probe's level says of separate runs of one plan. Reads
the records of batches that `KEEP=FOLDER RUNS=20 bash
bench/drift-points.sh` kept, one folder a batch, and for each run from
the fourth on, held against the runs before it (up to 20, as the lab's
history takes them):
  1. how far its level lay from their median and how far its cells moved
     (the median over its cells of each median's distance from theirs):
     the runs the lab calls unlike their earlier runs (over 5%, or over 3%
     and outside their spread: Student's point times their deviation),
     and those whose cells moved over 3%, named or not;
  2. how closely a run's shift follows its level, the spread of that
     shift as measured and once each run's figures are divided by its
     level over the median of the runs before it, and every group of five
     runs from the sixth on judged both ways, with the intervals as
     recorded (only moved, in the second). The lab reports the times as
     measured; this only asks what the other form would give.
  python3 bench/run-levels.py FOLDER...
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
UNLIKE_PERCENT = 5  # kUnlikeEarlierRunsPercent
BEYOND_SPREAD_PERCENT = 3  # kUnlikeBeyondSpreadPercent
# Student's 97.5% points for 1..19 degrees of freedom.
T975 = [12.706, 4.303, 3.182, 2.776, 2.571, 2.447, 2.365, 2.306, 2.262, 2.228,
        2.201, 2.179, 2.160, 2.145, 2.131, 2.120, 2.110, 2.101, 2.093]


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


def against_earlier(runs, levels):
    """Per run from the fourth on: (run, level %, cells moved %, unlike by
    5%, unlike by the rule), each held against the runs before it."""
    rows = []
    for i in range(3, len(runs)):
        first = max(0, i - MAX_RUNS)
        logs = [math.log(x) for x in levels[first:i]]
        away = (levels[i] / math.exp(statistics.median(logs)) - 1) * 100
        band = T975[len(logs) - 2] * statistics.stdev(logs) * 100
        cells = []
        for c in runs[i]["cells"]:
            key = (c["method"], c["pattern"], c["n"])
            earlier = [e["stats"]["median_ns"] for r in runs[first:i] for e in r["cells"]
                       if (e["method"], e["pattern"], e["n"]) == key]
            if earlier:
                cells.append(math.log(c["stats"]["median_ns"] / statistics.median(earlier)) * 100)
        by_five = abs(away) > UNLIKE_PERCENT
        by_rule = by_five or (abs(away) > BEYOND_SPREAD_PERCENT and abs(away) > band)
        rows.append((i + 1, away, statistics.median(cells), by_five, by_rule))
    return rows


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
    held_against = []
    for folder in folders:
        runs = records(folder)
        levels = [level(r) for r in runs]
        rows = against_earlier(runs, levels)
        held_against += rows
        for run, away, cells, by_five, by_rule in rows:
            if by_rule or abs(cells) > 3:
                said = "over 5%" if by_five else "by the spread" if by_rule else "not named"
                print(f"{folder}: run {run}: level {away:+.1f}%, cells {cells:+.1f}%: {said}")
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
    moved_much = [r for r in held_against if abs(r[2]) > 3]
    print(f"runs held against the runs before them: {len(held_against)}; named unlike them:"
          f" {sum(r[3] for r in held_against)} by 5% alone,"
          f" {sum(r[4] for r in held_against)} with the spread;"
          f" of the {len(moved_much)} whose cells moved over 3%:"
          f" {sum(r[3] for r in moved_much)} and {sum(r[4] for r in moved_much)};"
          f" named with the spread, cells moved under 2%:"
          f" {sum(r[4] and abs(r[2]) < 2 for r in held_against)}")
    print("groups meeting all three parts:",
          "; ".join(f"{name} {count} of {groups}" for name, count in met.items()))


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: python3 bench/run-levels.py FOLDER...")
    main(sys.argv[1:])
