#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan, UBSan) and runs each on its
# corpus for a fixed time, both at once; fails on any finding. New inputs go
# to a scratch folder, so the checked-in corpora stay as they are; a
# finding's input is kept under build/fuzz/findings/.
#   FUZZ_SECONDS  seconds per target (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${FUZZ_SECONDS:-60}"

cmake --preset fuzz
cmake --build --preset fuzz -j "$(nproc)"

findings=build/fuzz/findings
rm -rf build/fuzz/scratch "$findings"
mkdir -p build/fuzz/scratch/data_file build/fuzz/scratch/record "$findings"

run() {
  local target=$1 max_len=$2
  ./build/fuzz/fuzz/"${target}_fuzzer" -max_total_time="$seconds" -max_len="$max_len" \
    -timeout=25 -print_final_stats=1 -artifact_prefix="$findings/$target-" \
    build/fuzz/scratch/"$target" fuzz/corpus/"$target" > "build/fuzz/$target.log" 2>&1
}

status=0
run data_file 4096 &
data_file=$!
run record 16384 &
record=$!
wait "$data_file" || status=1
wait "$record" || status=1

for target in data_file record; do
  echo "== $target: $(grep -E '^stat::number_of_executed_units' "build/fuzz/$target.log" | awk '{print $2}') inputs in ${seconds} s"
done
if [ "$status" -ne 0 ]; then
  echo "A fuzz target found a fault; its input is in $findings:" >&2
  ls -l "$findings" >&2
  tail -n 40 build/fuzz/*.log >&2
fi
exit "$status"
