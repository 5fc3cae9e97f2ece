#!/usr/bin/env bash
# End to end: starts the real program under Xvfb, clicks "Тест", answers "Да"
# and checks the log file it writes. The series is shortened through the
# program's smoke-test variable (the full one takes minutes in a debug or
# sanitizer build); every other step is the program's own.
# Usage: MainWindowSmoke.sh <path of the sortbench program>
# Exit 77 (skipped) when xvfb-run, xauth or xdotool is missing.
set -euo pipefail

readonly Caption='Сравнение методов сортировки'
readonly ConfirmCaption='Внимание!'
readonly Sizes=(10 100 1000 2000 3000)

if [ "${1:-}" != "--inside" ]; then
  for Tool in xvfb-run xauth xdotool iconv; do
    if ! command -v "$Tool" >/dev/null; then
      echo "SKIP: $Tool is not installed"
      exit 77
    fi
  done
  Program=$(realpath "$1")
  Self=$(realpath "$0")
  Work=$(mktemp -d)
  trap 'rm -rf "$Work"' EXIT
  mkdir -m 700 "$Work/runtime"
  export XDG_RUNTIME_DIR="$Work/runtime" XDG_CONFIG_HOME="$Work/config" XDG_CACHE_HOME="$Work/cache"
  # The real window on the Xvfb display, whatever platform the caller's
  # environment names (CI often exports offscreen for Qt tests).
  export QT_QPA_PLATFORM=xcb
  export SORTBENCH_SMOKE_TEST_SERIES
  SORTBENCH_SMOKE_TEST_SERIES=$(IFS=,; echo "${Sizes[*]}")
  cd "$Work"
  exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" bash "$Self" --inside "$Program"
fi

# ---- Inside the X server, in the work folder ----
Program=$2
"$Program" &
Pid=$!
trap 'kill "$Pid" 2>/dev/null || true' EXIT

# The first visible window with that caption, within Seconds.
wait_for_window() {
  timeout "$2" xdotool search --sync --onlyvisible --name "$1" | head -n 1
}

Window=$(wait_for_window "$Caption" 30) || { echo "FAIL: the window did not open"; exit 1; }
sleep 0.5
Box=""
for Attempt in 1 2; do
  xdotool mousemove --window "$Window" 45 380 click 1  # the middle of "Тест"
  if Box=$(wait_for_window "$ConfirmCaption" 10) && [ -n "$Box" ]; then
    break
  fi
  echo "no confirmation after click $Attempt"
done
[ -n "$Box" ] || { echo "FAIL: no confirmation box"; exit 1; }
sleep 0.3
xdotool windowfocus --sync "$Box"
xdotool key Return  # "Да" is the box's default button

Log=log.txt
for _ in $(seq 600); do
  if [ -f "$Log" ] && [ "$(tail -c 4 "$Log" | od -An -tx1 | tr -d ' \n')" = 0d0a0d0a ] &&
    [ "$(iconv -f CP1251 -t UTF-8 "$Log" | grep -c '^РАЗМЕРНОСТЬ МАССИВА ')" -eq 5 ]; then
    break
  fi
  sleep 0.1
done
[ -f "$Log" ] || { echo "FAIL: no $Log"; exit 1; }

Text=$(iconv -f CP1251 -t UTF-8 "$Log")
Expected=""
for Size in "${Sizes[@]}"; do
  Expected+="РАЗМЕРНОСТЬ МАССИВА $Size"$'\n'
done
Headers=$(grep '^РАЗМЕРНОСТЬ МАССИВА ' <<<"$Text" | tr -d '\r')$'\n'
if [ "$Headers" != "$Expected" ]; then
  echo "FAIL: the headers of $Log are"
  echo "$Headers"
  exit 1
fi
Lines=$(wc -l <"$Log")
CrLfLines=$(grep -c $'\r$' "$Log")
if [ "$Lines" -ne 40 ] || [ "$CrLfLines" -ne 40 ]; then
  echo "FAIL: $Log has $Lines lines, $CrLfLines of them ending in CR LF; 40 expected"
  exit 1
fi
if [ "$(tail -c 4 "$Log" | od -An -tx1 | tr -d ' \n')" != 0d0a0d0a ]; then
  echo "FAIL: $Log does not end in CR LF CR LF"
  exit 1
fi
echo "PASS: five blocks in $Log"
