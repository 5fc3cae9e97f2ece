#!/usr/bin/env bash
# Does a routine run at one speed in every process? routine_states (a plain
# program, nothing of the lab in it) times a routine of the sorting library
# sort after sort, and beside it a second copy of the same source compiled
# into that program, in PROCESSES fresh processes each. Per routine and N it
# prints a Markdown table: the fastest speed any process reached (the best
# median of three sorts in a row), how many processes ran it at that speed
# (within 1.25x) from their first sorts, how many came to it after some
# sorts, how many left it again, how many never reached it, and how many
# ended with the library routine and its copy at different speeds.
# About a minute; run it on a machine doing nothing else:
#   PROCESSES=20 SORTS=20 bash bench/routine-states.sh [build-dir] [METHOD:N ...]
# (default: straight-insertion:1000 straight-insertion:10000 bubble:1000 shaker:1000)
set -euo pipefail
source "$(dirname "$0")/common.sh" "${1:-}"
shift || true
need_python3
program=$build/bench/routine_states
[[ -x $program ]] || { echo "build $program first: cmake --build --preset release" >&2; exit 1; }
processes=${PROCESSES:-20}
sorts=${SORTS:-20}
cases=("$@")
(( ${#cases[@]} )) || cases=(straight-insertion:1000 straight-insertion:10000 bubble:1000 shaker:1000)
# The CPU to measure on: the last one (the first often takes the system's chores).
cpu=$(( $(nproc) - 1 ))
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$cli" info | sed -n 3p
echo "$processes processes per row, $sorts sorts of each form per process, on CPU $cpu"
echo
echo "| method | N | form | fastest (µs) | fast from the start | after some sorts | left it | never | ended unlike the library's |"
echo "|---|---|---|---|---|---|---|---|---|"
for each in "${cases[@]}"; do
  method=${each%%:*}
  n=${each##*:}
  : > "$work/times"
  for _ in $(seq 1 "$processes"); do
    "$program" "$method" "$n" "$sorts" "$cpu" >> "$work/times"
  done
  python3 - "$work/times" "$method" "$n" <<'PY'
import statistics, sys
path, method, n = sys.argv[1], sys.argv[2], sys.argv[3]
rows = {"library": [], "copy": []}
for line in open(path):
    form, *times = line.split()
    rows[form].append([float(t) for t in times])
# A process runs a form fast in a sort within 1.25x of the best median of
# three sorts in a row that any process reached.
def windows(times):
    return [statistics.median(times[i:i + 3]) for i in range(len(times) - 2)]
fast_state = {}
for form, processes in rows.items():
    best = min(min(windows(t)) for t in processes)
    fast = [[w <= 1.25 * best for w in windows(t)] for t in processes]
    fast_state[form] = [f[-1] for f in fast]
    first = sum(f[0] for f in fast)
    later = sum((not f[0]) and f[-1] for f in fast)
    left = sum(any(f) and not f[-1] for f in fast)
    never = sum(not any(f) for f in fast)
    differs = sum(a != b for a, b in zip(fast_state["library"], fast_state["copy"])) \
        if form == "copy" else ""
    print(f"| {method} | {n} | {form} | {best:.1f} | {first} | {later} | {left} | {never} | {differs} |")
PY
done
