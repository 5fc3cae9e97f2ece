"""Do separate runs' figures hold? Shared by the bench scripts that read
several run records of one plan (spread-and-baseline.sh, alternate-forms.sh).
"""
import statistics

PROBE_THRESHOLDS = [25, 50, 8]  # kProbeThresholdsPercent
MACHINE_MARGIN = 5  # compare's margin for the probes together


def probe_medians(record):
    samples = record["probes"]["samples"]
    return [statistics.median(s["ns"][k] for s in samples) for k in range(3)]


def moved(a, b):
    """How much slower b's probes run than a's together, in percent."""
    return (statistics.geometric_mean([b[k] / a[k] for k in range(3)]) - 1) * 100


def kept_runs(records):
    """The runs whose machine compare would call the same as the middle
    run's: each probe within its threshold, and all together within the
    margin."""
    medians = [probe_medians(r) for r in records]
    order = sorted(range(len(records)), key=lambda i: statistics.geometric_mean(medians[i]))
    middle = medians[order[len(records) // 2]]
    return [i for i, m in enumerate(medians)
            if all(abs(m[k] / middle[k] - 1) * 100 <= PROBE_THRESHOLDS[k] for k in range(3))
            and abs(moved(middle, m)) <= MACHINE_MARGIN]


def cells_of(records, kept):
    """Each (method, N)'s cells in the kept runs."""
    cells = {}
    for i in kept:
        for c in records[i]["cells"]:
            cells.setdefault((c["method"], c["n"]), []).append(c)
    return cells


def hold(cells):
    """Per cell: its medians, the largest over the smallest and its runs'
    interval half-widths (%); over all: how often a run's 95% interval, and
    its detectable change (median ± half-width × √2, which speaks of another
    run of the same precision), holds another run's median."""
    result = {"cells": [], "within": 0, "covered": 0, "band": 0, "pairs": 0, "halves": []}
    for key, cs in cells.items():
        medians = [c["stats"]["median_ns"] for c in cs]
        spread = max(medians) / min(medians)
        result["within"] += spread <= 1.10
        halves = []
        for a in cs:
            iv = a.get("interval")
            if not iv:
                continue
            m = a["stats"]["median_ns"]
            halves.append((iv["high_ns"] - iv["low_ns"]) / 2 / m * 100)
            reach = m * iv["detectable_percent"] / 100
            for b in cs:
                if b is not a:
                    result["pairs"] += 1
                    result["covered"] += iv["low_ns"] <= b["stats"]["median_ns"] <= iv["high_ns"]
                    result["band"] += abs(b["stats"]["median_ns"] - m) <= reach
        result["halves"] += halves
        result["cells"].append((key, medians, spread, halves))
    return result


def share(count, total):
    return f"{100 * count / max(total, 1):.0f}%"
