#!/usr/bin/env bash
# CI, after the tests: builds the Debian package of the release preset,
# installs it with apt-get (so its dependencies resolve), checks the installed
# programs, the menu entry and the package, and removes it again together with
# whatever apt-get added for it, also when a step fails.
# SORTBENCH_PACKAGE_BUILD_DIR (default build/package) and SORTBENCH_JOBS
# (default: all processors) choose where and how wide it builds.
set -euo pipefail
cd "$(dirname "$0")/.."

readonly Build=${SORTBENCH_PACKAGE_BUILD_DIR:-build/package}
readonly Jobs=${SORTBENCH_JOBS:-$(nproc)}
export DEBIAN_FRONTEND=noninteractive

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  as_root=(sudo)
fi

# Removing the package afterwards would take away a copy the machine's owner
# installed, so refuse rather than leave the machine changed.
if dpkg-query -W sortbench >/dev/null 2>&1; then
  echo "FAIL: a sortbench package is already on this machine; remove it first"
  exit 1
fi

bash scripts/install-deps.sh

# Tests, benchmarks and fuzzers are not packaged: CI built them already.
cmake --preset release -B "$Build" \
  -DSORTBENCH_BUILD_TESTS=OFF -DSORTBENCH_BUILD_BENCHMARKS=OFF -DSORTBENCH_BUILD_FUZZERS=OFF
cmake --build "$Build" -j "$Jobs"
rm -f "$Build"/sortbench_*.deb
(cd "$Build" && cpack -G DEB)
Packages=("$Build"/sortbench_*.deb)
if [ ${#Packages[@]} -ne 1 ] || [ ! -f "${Packages[0]}" ]; then
  echo "FAIL: expected one package in $Build, found: ${Packages[*]}"
  exit 1
fi
Package=$(realpath "${Packages[0]}")
Version=$(dpkg-deb -f "$Package" Version)
echo "Package: $Package ($Version)"

# What apt-get is about to add: the package and any dependency not yet here.
mapfile -t Added < <(apt-get install -s -y "$Package" | awk '/^Inst /{print $2}')
Work=$(mktemp -d)
cleanup() {
  local Status=$?
  local Present=()
  for Name in $(printf '%s\n' "${Added[@]}" sortbench | sort -u); do
    if dpkg-query -W "$Name" >/dev/null 2>&1; then
      Present+=("$Name")
    fi
  done
  if [ ${#Present[@]} -gt 0 ]; then
    echo "Removing: ${Present[*]}"
    "${as_root[@]}" apt-get purge -y -q "${Present[@]}" >/dev/null || Status=1
  fi
  if dpkg-query -W sortbench >/dev/null 2>&1 || [ -e /usr/bin/sortbench-cli ]; then
    echo "FAIL: the package is still installed"
    Status=1
  fi
  rm -rf "$Work"
  exit "$Status"
}
trap cleanup EXIT
echo "Installing: ${Added[*]}"
"${as_root[@]}" apt-get install -y -q "$Package"

# "0.1.0+gitabc1234": both programs must name that version and commit.
check_version_line() {
  local Program=$1 Line
  Line=$(env -u DISPLAY -u WAYLAND_DISPLAY "/usr/bin/$Program" --version)
  echo "$Line"
  local Expected="$Program ${Version%%+git*} "
  if [[ $Line != "$Expected"* ]]; then
    echo "FAIL: $Program --version does not start with \"$Expected\""
    exit 1
  fi
  if [[ $Version == *+git* ]] && [[ $Line != *"commit ${Version##*+git},"* ]]; then
    echo "FAIL: $Program --version does not name commit ${Version##*+git}"
    exit 1
  fi
}
check_version_line sortbench-cli
check_version_line sortbench

(cd "$Work" && sortbench-cli run --methods quick --patterns random --sizes 10 --budget 2 \
  --progress never --format csv --output run.csv)
if ! grep -Eq '^quick,random,10,(measured|few-samples),' "$Work/run.csv"; then
  echo "FAIL: the run measured no quick sort on random arrays of 10"
  cat "$Work/run.csv"
  exit 1
fi

for File in /usr/share/applications/sortbench.desktop \
  /usr/share/icons/hicolor/scalable/apps/sortbench.svg \
  /usr/share/man/man1/sortbench-cli.1.gz /usr/share/man/man1/sortbench.1.gz \
  /usr/include/sortbench/plugin.h; do
  [ -f "$File" ] || { echo "FAIL: $File is not installed"; exit 1; }
done

# A user's routine built against the installed header alone, measured by the
# installed program.
g++ -std=c++17 -O2 -shared -fPIC examples/insertion_sentinel.cpp -o "$Work/insertion_sentinel.so"
(cd "$Work" && sortbench-cli run --methods quick --patterns random --sizes 10 --budget 2 \
  --progress never --format csv --output plugin.csv --plugin ./insertion_sentinel.so)
if ! grep -Eq '^plugin:insertion_sentinel,random,10,(measured|few-samples),' "$Work/plugin.csv"; then
  echo "FAIL: the run measured no plugin built against the installed header"
  cat "$Work/plugin.csv"
  exit 1
fi
desktop-file-validate /usr/share/applications/sortbench.desktop

bash tests/MainWindowSmoke.sh /usr/bin/sortbench

# Errors fail the check; warnings are printed for the record.
lintian --fail-on error "$Package"
echo "PASS: $Package installs, runs and passes lintian"
