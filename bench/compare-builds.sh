#!/usr/bin/env bash
# Two builds' compare judging the same records: each round makes one record
# and three replays of it (identical code, every run a fresh process of the
# second build), then both builds compare the record with each replay. Per
# build: the cells called slower or faster, and those withheld for the
# machine or for a routine's two speeds, with the cells called. About 15 s
# a round on a quiet machine:
#   ROUNDS=10 bash bench/compare-builds.sh BUILD-BEFORE BUILD-AFTER
set -euo pipefail
[[ $# -eq 2 ]] || { echo "usage: bash bench/compare-builds.sh BUILD-BEFORE BUILD-AFTER" >&2; exit 2; }
before=$1/cli/sortbench-cli
after=$2/cli/sortbench-cli
for cli in "$before" "$after"; do
  [[ -x $cli ]] || { echo "build $cli first" >&2; exit 1; }
done
rounds=${ROUNDS:-10}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

plan=(--methods quick,binary-insertion,straight-insertion,shaker --patterns random,descending
      --sizes 1000,10000 --no-counts --budget none --progress never)

"$after" info | sed -n 3p
for round in $(seq 1 "$rounds"); do
  "$after" run "${plan[@]}" --record "$work/a.json" > /dev/null 2>&1
  for i in 1 2 3; do
    "$after" replay "$work/a.json" --record "$work/r$i.json" --progress never > /dev/null 2>&1
    for form in before after; do
      cli=${!form}
      "$cli" compare "$work/a.json" "$work/r$i.json" --format csv 2> /dev/null |
        awk -F, -v round="$round" -v form="$form" 'NR > 1 && $1 !~ /^#/ {
          print form, round, $1, $2, $3, $4, ($0 ~ /two speeds/ ? "two-speeds" : "-") }'
    done
  done
done > "$work/verdicts"

echo
echo "$rounds rounds, three replays each, 16 cells a replay"
echo
echo "| compare of | slower or faster | withheld: machine | withheld: two speeds | cells |"
echo "|---|---|---|---|---|"
for form in before after; do
  awk -v form="$form" '$1 == form { n++; c += ($6 == "slower" || $6 == "faster");
       w += ($6 == "machine-differed" && $7 != "two-speeds"); t += ($7 == "two-speeds") }
       END { printf "| %s | %d | %d | %d | %d |\n", form, c, w, t, n }' "$work/verdicts"
done
echo
echo "cells called slower or faster, and withheld, by each:"
awk '$6 != "equivalent" && $6 != "inconclusive" { print "  " $1 ": " $3 " " $4 " " $5 " " $6 ($7 == "two-speeds" ? " (two speeds)" : "") }' \
  "$work/verdicts" | sort | uniq -c
