#!/usr/bin/env bash
# Does judging each sample over the state probe before it hold better
# between runs than the times alone? RUNS separate runs of the six methods
# on random input at N = 1000 and 10000 with no budget (each a fresh
# sortbench-cli process, release build), then every pair of them compared
# both ways (compare, and compare --plain-time): the cells of identical code
# called slower, faster or withheld, and how far B/A strays from 1 (median
# and 90th percentile of |B/A - 1|). Then PLANTED replays of the first run
# with quick sort replaced by the planted 10% slower one, compared with it
# both ways: its cells called slower. About two minutes:
#   RUNS=6 PLANTED=3 [KEEP=FOLDER] bash bench/one-clock.sh [build-dir]
set -euo pipefail
source "$(dirname "$0")/common.sh" "${1:-}"
need_python3
runs=${RUNS:-6}
planted=${PLANTED:-3}
# KEEP=FOLDER keeps the records there.
if [[ -n ${KEEP:-} ]]; then
  work=$KEEP
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi

"$cli" info | head -3
for i in $(seq 1 "$runs"); do
  "$cli" run --patterns random --sizes 1000,10000 --budget none --progress never \
    --record "$work/run$i.json" > /dev/null 2>&1
done
sed 's/"quick"/"planted-slow"/g' "$work/run1.json" > "$work/slow.json"
for i in $(seq 1 "$planted"); do
  "$cli" --planted-methods replay "$work/slow.json" --record "$work/slow$i.json" \
    --progress never > /dev/null 2>&1
  # The stand-in is compared as quick sort.
  sed 's/"planted-slow"/"quick"/g' "$work/slow$i.json" > "$work/planted$i.json"
done

for form in one-clock plain-time; do
  flags=()
  [[ $form == plain-time ]] && flags=(--plain-time)
  for i in $(seq 1 "$runs"); do
    for j in $(seq $((i + 1)) "$runs"); do
      "$cli" compare "$work/run$i.json" "$work/run$j.json" --format csv "${flags[@]}" \
        > "$work/$form-same-$i-$j.csv"
    done
  done
  for i in $(seq 1 "$planted"); do
    "$cli" compare "$work/run1.json" "$work/planted$i.json" --format csv "${flags[@]}" \
      > "$work/$form-planted-$i.csv"
  done
done

python3 - "$work" <<'PY'
import csv, glob, statistics, sys
work = sys.argv[1]
print("\n| judged | cell pairs of identical code | slower | faster | withheld |"
      " median abs(B/A - 1) | 90th percentile | planted-slow's cells called slower |")
print("|---|---|---|---|---|---|---|---|")
for form in ("one-clock", "plain-time"):
    rows = [r for f in sorted(glob.glob(f"{work}/{form}-same-*.csv")) for r in csv.DictReader(open(f))]
    off = sorted(abs(float(r["ratio"]) - 1) * 100 for r in rows if r["ratio"])
    count = lambda v: sum(r["verdict"] == v for r in rows)
    planted = [r for f in sorted(glob.glob(f"{work}/{form}-planted-*.csv"))
               for r in csv.DictReader(open(f)) if r["method"] == "quick"]
    slower = sum(r["verdict"] == "slower" for r in planted)
    print(f"| {form} | {len(rows)} | {count('slower')} | {count('faster')} |"
          f" {count('machine-differed')} | {statistics.median(off):.2f}% |"
          f" {off[int(0.9 * len(off))]:.2f}% | {slower} of {len(planted)} |")
PY
