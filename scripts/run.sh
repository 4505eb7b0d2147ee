#!/usr/bin/env bash
# Installs what is missing, builds, and runs the program with the given
# arguments, for example: scripts/run.sh -start -exit song.wav
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
"$top/scripts/build.sh" "$top/build"
exec "$top/build/prog/fennoquill" "$@"
