#!/usr/bin/env bash
# Does the budget starve no cell, and are the growth classes the same in
# every run? Each run is a fresh sortbench-cli process (release build), as a
# user makes them:
#   1. the six methods x five patterns x 10..100000 with a 60 s budget:
#      the cells of N <= 10000 with fewer than 10 samples, and the skipped
#      cells;
#   2. the default plan with a 5 s budget: the seconds it took;
#   3. the default plan (180 s budget) twice: the cells each run skipped;
#   4. the class of every method on random, ascending and descending input
#      from the exact counts, and the time exponent b with its interval, in
#      every run of 1 and 3.
# About nine minutes on a machine doing nothing else:
#   bash bench/budget-and-classes.sh [build-dir]
set -euo pipefail
source "$(dirname "$0")/common.sh" "${1:-}"
need_python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$cli" info | head -3
run() { "$cli" run --progress never --yes --record "$work/$1.json" "${@:2}" > /dev/null; }
run b60 --sizes 10..100000 --budget 60
run b5 --budget 5
run default1
run default2
python3 - "$work" <<'PY'
import json, sys
work = sys.argv[1]
def load(name):
    return json.load(open(f"{work}/{name}.json"))
def skipped(r):
    return sorted(f"{c['method']}/{c['pattern']}/{c['n']}" for c in r["cells"] if c["status"] == "skipped")
b60 = load("b60")
short = [c for c in b60["cells"] if c["n"] <= 10000 and len(c["samples"]) < 10]
print(f"60 s plan: {b60['elapsed_seconds']:.1f} s, {len(b60['cells'])} cells, "
      f"{len(short)} of N <= 10000 below 10 samples, skipped: {', '.join(skipped(b60)) or 'none'}")
for c in short:
    print(f"  {c['method']}/{c['pattern']}/{c['n']}: {len(c['samples'])} samples")
b5 = load("b5")
print(f"5 s plan: {b5['elapsed_seconds']:.2f} s of 5")
d1, d2 = load("default1"), load("default2")
s1, s2 = set(skipped(d1)), set(skipped(d2))
print(f"default plan: skipped {len(s1)} and {len(s2)}, in both: {len(s1 & s2)}")
for cell in sorted(s1 ^ s2):
    print(f"  only in run {1 if cell in s1 else 2}: {cell}")
classes = {}
for name, r in [("b60", b60), ("default1", d1), ("default2", d2)]:
    for g in r["growth"]:
        if g["pattern"] in ("random", "ascending", "descending"):
            text = g["count_class"]
            if g["comparisons_class"] != g["stores_class"]:
                text += f" (C {g['comparisons_class']}, S {g['stores_class']})"
            classes.setdefault((g["method"], g["pattern"]), {})[name] = (text, g)
print("| method | random | ascending | descending |")
print("|---|---|---|---|")
methods = list(dict.fromkeys(m for m, _ in classes))
for m in methods:
    row = []
    for p in ("random", "ascending", "descending"):
        runs = classes.get((m, p), {})
        texts = {t for t, _ in runs.values()}
        text = texts.pop() if len(texts) == 1 else " / ".join(sorted(texts)) + " (differ)"
        bs = [f"{g['exponent']:.2f}" + (f" ± {g['exponent_half_width']:.2f}" if g["exponent_half_width"] else "")
              for _, g in runs.values() if g["points"] >= 2]
        row.append(text + (f"; time b = {', '.join(bs)}" if bs else ""))
    print(f"| {m} | " + " | ".join(row) + " |")
PY
