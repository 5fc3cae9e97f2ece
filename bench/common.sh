# What every bench script starts with, sourced after `set -euo pipefail`:
# the repository as the working folder and the release build's command
# line in $cli (the build folder: $1, else build/release).
#   source "$(dirname "$0")/common.sh" "${1:-}"
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build=${1:-build/release}
cli=$build/cli/sortbench-cli
[[ -x $cli ]] || { echo "build $cli first: cmake --build --preset release" >&2; exit 1; }

# Stops the script unless python3 is there (the scripts that read records with it).
need_python3() {
  command -v python3 > /dev/null || { echo "needs python3: apt-get install python3" >&2; exit 1; }
}
