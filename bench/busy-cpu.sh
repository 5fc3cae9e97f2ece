#!/usr/bin/env bash
# Does a run keep off a CPU that other work keeps busy in short turns? A
# process pinned to one CPU works 8 ms in every 48 (a sixth of the time,
# as a sampling monitor or a periodic job does): short speed probes slip
# between its turns, a run's samples do not. RUNS fresh sortbench-cli runs
# (release build) beside it; for each, the CPU measured on, the busy CPU's
# share of other work as the run read it, and the run's preempted samples.
# About half a minute:
#   bash bench/busy-cpu.sh [build-dir]
set -euo pipefail
source "$(dirname "$0")/common.sh" "${1:-}"
need_python3
(( $(nproc) > 1 )) || { echo "one CPU: nowhere else to measure" >&2; exit 1; }
runs=${RUNS:-5}
work=$(mktemp -d)
load_pid=
trap '[[ -n $load_pid ]] && kill $load_pid 2>/dev/null; rm -rf "$work"' EXIT

# The CPU the probes favour with nothing beside them: the one to load.
"$cli" run --methods quick --patterns random --sizes 1000 --no-counts --budget 1 \
  --progress never --record "$work/free.json" > /dev/null 2>&1
busy=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["probes"]["cpu"])' \
  "$work/free.json")

taskset -c "$busy" python3 -c '
import time
while True:
    end = time.monotonic() + 0.008
    while time.monotonic() < end:
        pass
    time.sleep(0.040)' &
load_pid=$!
sleep 0.5

echo "A process working 8 ms in every 48 on CPU $busy, the fastest with nothing beside it."
echo
echo "| run | measured on | CPU $busy's other work, as read | preempted samples | warning |"
echo "|---|---|---|---|---|"
for i in $(seq 1 "$runs"); do
  "$cli" run --methods quick,straight-insertion --patterns random --sizes 1000,10000 --no-counts \
    --budget 2 --progress never --record "$work/r$i.json" > /dev/null 2> "$work/r$i.err" || true
  python3 - "$work/r$i.json" "$busy" "$i" "$work/r$i.err" <<'EOF'
import json, sys
record, busy, run, errors = json.load(open(sys.argv[1])), int(sys.argv[2]), sys.argv[3], sys.argv[4]
probes = record["probes"]
others = next((c.get("others_percent") for c in probes["cpus"] if c["cpu"] == busy), None)
preempted = sum(s["preempted"] for c in record["cells"] for s in c["samples"])
warned = [l.split("warning: ", 1)[1].strip() for l in open(errors) if "ran other work" in l]
print(f"| {run} | CPU {probes['cpu']} | " + ("-" if others is None else f"{others:.0f}%") +
      f" | {preempted} | {warned[0] if warned else '-'} |")
EOF
done
