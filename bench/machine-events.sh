#!/usr/bin/env bash
# Do machine events repeat exactly, and do they tell the code's changes
# from the machine's? Each run is a fresh sortbench-cli process (release
# build), as a user makes them:
#   1. the six methods x five patterns x N = 10..1000, one input a cell,
#      five times with one seed: every event of every cell identical? Then
#      once more up to N = 10000 (the default plan's cells up to there):
#      how long the simulator's pass took;
#   2. a replay of the first run judged by --metric instructions: cells flagged;
#   3. quick sort replaced by the planted one with a pass more over its
#      array (the same inputs), named back as quick sort: its cells flagged,
#      and by how much;
#   4. what the events say beside the exact counts: bubble sort's and
#      straight insertion's conditional branches and data writes per
#      comparison and store on random input, derived at N = 100 and 1000
#      and checked at 10000; quick sort against binary insertion.
# The events do not depend on the machine's load; the seconds do. About
# ten minutes:
#   bash bench/machine-events.sh [build-dir]
set -euo pipefail
source "$(dirname "$0")/common.sh" "${1:-}"
need_python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$cli" info | sed -n '1,3p;/hardware counters/p;/machine events/p'
plan=(--budget none --precision 10 --seed 2026 --machine-counts --progress never --yes)
for k in 1 2 3 4 5; do
  "$cli" run --sizes 10..1000 "${plan[@]}" --record "$work/run$k.json" > /dev/null
done
"$cli" run --sizes 10..10000 "${plan[@]}" --record "$work/large.json" > /dev/null
for k in 2 3 4 5; do
  "$cli" compare "$work/run1.json" "$work/run$k.json" | grep '^machine events' | sed "s/^/run 1 vs $k: /"
done

echo
echo "A replay of run 1, judged by instructions:"
set +e
"$cli" replay "$work/run1.json" --metric instructions --fail-if-slower 0 --progress never \
  > "$work/replay.txt" 2> "$work/replay.err"
echo "exit status $?"
set -e
grep '^machine events' "$work/replay.txt"

echo
echo "Quick sort with a pass more over its array, in quick sort's place (a replay):"
sed 's/"quick"/"planted-more-work"/g' "$work/run1.json" > "$work/more.json"
"$cli" --planted-methods replay "$work/more.json" --record "$work/more-run.json" \
  --progress never > /dev/null
sed 's/"planted-more-work"/"quick"/g' "$work/more-run.json" > "$work/more-as-quick.json"
set +e
"$cli" compare "$work/run1.json" "$work/more-as-quick.json" --metric instructions \
  --fail-if-slower 0 > "$work/more.txt" 2> "$work/more.err"
echo "exit status $?"
set -e
grep -c "^sortbench-cli: quick on" "$work/more.err" | sed 's/$/ quick cells flagged/'
grep -c "^sortbench-cli: .* on" "$work/more.err" | sed 's/$/ cells flagged in all/'

python3 - "$work" <<'PY'
import json, sys
work = sys.argv[1]
runs = [json.load(open(f"{work}/run{k}.json")) for k in range(1, 6)]
base = json.load(open(f"{work}/run1.json"))
large = json.load(open(f"{work}/large.json"))
more = json.load(open(f"{work}/more-as-quick.json"))
def cells(r):
    return {(c["method"], c["pattern"], c["n"]): c for c in r["cells"]}
one = cells(base)
counted = [k for k, c in one.items() if "machine_events" in c]
print(f"\n{len(counted)} of {len(one)} cells counted; simulator pass " +
      ", ".join(f"{r['overhead']['simulator_seconds']:.1f} s" for r in runs) +
      f" of {base['elapsed_seconds']:.1f} s (run 1)")
big = cells(large)
print(f"up to N = 10000: {sum('machine_events' in c for c in big.values())} of {len(big)} cells counted, "
      f"simulator pass {large['overhead']['simulator_seconds']:.0f} s, timed part "
      f"{large['elapsed_seconds'] - large['overhead']['simulator_seconds']:.0f} s")
for k, c in big.items():
    if k[2] == 10000 and k[0] == "bubble" and k[1] == "random":
        print(f"  bubble random N = 10000: native {c['stats']['median_ns'] / 1e6:.1f} ms a sort")
same = all(cells(r)[k].get("machine_events") == one[k]["machine_events"] for r in runs[1:] for k in counted)
print("every event of every counted cell identical in the five runs:", same)
ratios = []
for k, c in cells(more).items():
    if k[0] == "quick" and "machine_events" in c and "machine_events" in one[k]:
        ratios.append(c["machine_events"]["instructions"] / one[k]["machine_events"]["instructions"])
print(f"planted pass: instructions x{min(ratios):.4f} .. x{max(ratios):.4f} over {len(ratios)} cells")

def per(c, key):
    e = c["machine_events"]
    return e[key] / e["inputs"]
one = big  # the relations and the why over three sizes
print("\nrandom input, per sort: E = a W + b N from N = 100 and 1000, checked at 10000")
for method in ("bubble", "straight-insertion", "straight-selection", "shaker"):
    for event, work_key in (("branches", "comparisons"), ("data_writes", "stores")):
        pts = {}
        for n in (100, 1000, 10000):
            c = one[(method, "random", n)]
            pts[n] = (c["counts"][work_key], per(c, event))
        (w1, e1), (w3, e3), (w4, e4) = pts[100], pts[1000], pts[10000]
        a = (e3 - 10 * e1) / (w3 - 10 * w1)
        b = (e1 - a * w1) / 100
        predicted = a * w4 + b * 10000
        print(f"  {method:19s} {event:11s} = {a:.4f} x {work_key:11s} + {b:7.2f} N: "
              f"at 10000 {e4:.0f}, predicted {predicted:.0f} ({(predicted / e4 - 1) * 100:+.3f}%)")

print("\nper element at N = 10000, random and ascending (instructions, mispredicted branches, cycles est.):")
def cyc(c):
    g = lambda k: per(c, k)
    return (g("instructions") + 10 * (g("branch_misses") + g("indirect_misses")) +
            10 * (g("l1_instruction_misses") + g("l1_read_misses") + g("l1_write_misses")) +
            100 * (g("ll_instruction_misses") + g("ll_read_misses") + g("ll_write_misses")))
for method in ("quick", "binary-insertion", "straight-insertion", "bubble"):
    for pattern in ("random", "ascending"):
        c = one[(method, pattern, 10000)]
        n = 10000
        print(f"  {method:19s} {pattern:10s} instr {per(c, 'instructions') / n:9.1f}  "
              f"mispred {per(c, 'branch_misses') / n:7.2f}  comparisons {c['counts']['comparisons'] / n:8.1f}  "
              f"cycles est. {cyc(c) / n:9.1f}  median {c['stats']['median_ns'] / n:7.2f} ns")
PY
