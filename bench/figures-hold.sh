#!/usr/bin/env bash
# Do the lab's figures hold between runs? Each run below is a fresh
# sortbench-cli process (release build), as a user makes them:
#   1. replays of one record on a quiet machine, then with a CPU-bound
#      process on another CPU: how many cells are called slower or faster
#      (identical code: the fewer the better), and how many withheld;
#   2. a replay while a CPU-bound process shares the measuring CPU for part
#      of the run: the probes should see it and withhold, never say slower;
#   3. quick sort replaced by the planted 10% slower quick sort, in three
#      replays: the share of its cells at N >= 1000 called slower, over the
#      replays whose speed probes agree with the record's;
#   4. Ctrl-C during a long sort: how long the program takes to end;
#   5. quick sort alone at N = 1000 in several processes: its median in each.
# Prints a Markdown table per part. About six minutes; run it on a machine
# doing nothing else: bash bench/figures-hold.sh [build-dir]
set -euo pipefail
source "$(dirname "$0")/common.sh" "${1:-}"
work=$(mktemp -d)
hogs=()
stop_hogs() {
  for pid in "${hogs[@]}"; do kill "$pid" 2>/dev/null || true; done
  hogs=()
}
trap 'stop_hogs; rm -rf "$work"' EXIT

plan=(--methods quick,binary-insertion,straight-insertion,shaker --patterns random,descending
      --sizes 1000,10000 --no-counts --budget none --progress never)
cpus=$(nproc)

# A CPU-bound process on CPU $1, at the priority of $2 (a nice value).
hog() {
  nice -n "$2" taskset -c "$1" sh -c 'while :; do :; done' &
  hogs+=($!)
}

# "slower faster withheld total" of a comparison of two records; the
# withheld read "W (T two speeds)" when a routine's two speeds held T of them.
tally() {
  "$cli" compare "$1" "$2" --format csv |
    awk -F, 'NR > 1 && $1 !~ /^#/ { n++; s += $4 == "slower"; f += $4 == "faster";
             w += $4 == "machine-differed"; t += /two speeds/ }
             END { print s + 0, f + 0, (t ? w "_(" t "_two_speeds)" : w + 0), n + 0 }'
}

# A tally's withheld figure as the table shows it.
held() {
  echo "${1//_/ }"
}

# The CPU a record measured on.
measured_cpu() {
  grep -B1 '"cpu_asked"' "$1" | head -1 | tr -dc '0-9-'
}

"$cli" info | head -3
"$cli" run "${plan[@]}" --record "$work/a.json" > /dev/null
cpu=$(measured_cpu "$work/a.json")
other=$(( (cpu + 1) % cpus ))
echo
echo "Baseline measured on CPU $cpu; the other CPU is $other."

echo
echo "| replay | machine | slower | faster | withheld | cells |"
echo "|---|---|---|---|---|---|"
for i in 1 2 3; do
  "$cli" replay "$work/a.json" --record "$work/q$i.json" --progress never > /dev/null
  read -r s f w n < <(tally "$work/a.json" "$work/q$i.json")
  echo "| $i | quiet | $s | $f | $(held "$w") | $n |"
done
if (( cpus > 1 )); then
  for i in 1 2 3; do
    hog "$other" 0
    "$cli" replay "$work/a.json" --record "$work/b$i.json" --progress never > /dev/null
    stop_hogs
    read -r s f w n < <(tally "$work/a.json" "$work/b$i.json")
    echo "| $i | CPU $other busy | $s | $f | $(held "$w") | $n |"
  done

  echo
  echo "A CPU-bound process on the measuring CPU $cpu, at the lab's priority, from 0.5 s to 2 s:"
  ( sleep 0.5; nice -n -20 taskset -c "$cpu" timeout 1.5 sh -c 'while :; do :; done' ) &
  hogs+=($!)
  "$cli" replay "$work/a.json" --record "$work/h.json" --progress never --cpu "$cpu" > /dev/null
  stop_hogs
  read -r s f w n < <(tally "$work/a.json" "$work/h.json")
  echo
  echo "| slower | faster | withheld | cells |"
  echo "|---|---|---|---|"
  echo "| $s | $f | $(held "$w") | $n |"
  "$cli" compare "$work/a.json" "$work/h.json" | grep -E '^(machine|note: B warned: the machine)' || true
fi

echo
echo "Quick sort replaced by the planted 10% slower quick sort, three replays (the same inputs);"
echo "the goal counts those whose speed probes agree with the record's:"
sed 's/"quick"/"planted-slow"/g' "$work/a.json" > "$work/a-slow.json"
agreed=0 agreed_slower=0 agreed_cells=0
for i in 1 2 3; do
  "$cli" --planted-methods replay "$work/a-slow.json" --record "$work/slow$i.json" \
    --progress never > /dev/null
  # The stand-in is compared as quick sort.
  sed 's/"planted-slow"/"quick"/g' "$work/slow$i.json" > "$work/slow$i-as-quick.json"
  read -r s w n < <("$cli" compare "$work/a.json" "$work/slow$i-as-quick.json" --format csv |
    awk -F, 'NR > 1 && $1 == "quick" && $3 >= 1000 { n++; s += $4 == "slower";
             w += $4 == "machine-differed" } END { print s + 0, w + 0, n + 0 }')
  machine=$("$cli" compare "$work/a.json" "$work/slow$i-as-quick.json" | head -1)
  echo "$i: $s of $n cells at N >= 1000 called slower, $w withheld ($machine)"
  if [[ $machine == *"probes agree"* ]]; then
    agreed=$((agreed + 1)) agreed_slower=$((agreed_slower + s)) agreed_cells=$((agreed_cells + n))
  fi
done
echo "replays whose probes agree: $agreed of 3; their cells called slower: $agreed_slower of $agreed_cells"

echo
echo "Ctrl-C in a bubble sort of 300000 values, 3 s after the start:"
"$cli" run --methods bubble --patterns random --sizes 300000 --budget none --no-counts \
  --progress never --yes > /dev/null 2> "$work/stop.err" &
pid=$!
sleep 3
start=$(date +%s.%N)
kill -INT "$pid"
wait "$pid" || true
end=$(date +%s.%N)
printf 'ended %s s after the interrupt: %s\n' \
  "$(awk -v from="$start" -v to="$end" 'BEGIN { printf "%.2f", to - from }')" \
  "$(grep -o 'stopping[^;(]*' "$work/stop.err" | head -1)"

echo
echo "Quick sort alone, random input, N = 1000, in five processes (median per sort, CPU):"
for i in 1 2 3 4 5; do
  "$cli" run --methods quick --patterns random --sizes 1000 --no-counts --budget 5 \
    --progress never --format csv --record "$work/one$i.json" |
    awk -F, '$1 == "quick" { printf "%s ns", $7 }'
  echo " on CPU $(measured_cpu "$work/one$i.json")"
done
