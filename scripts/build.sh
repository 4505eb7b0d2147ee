#!/usr/bin/env bash
# Builds the program into build/ (or $1), sanitizer build with FQ_SANITIZE=1.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$top/build}
extra=()
[ "${FQ_SANITIZE:-0}" = 1 ] && extra+=(-DFQ_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
cmake -S "$top" -B "$dir" -G Ninja "${extra[@]}" >/dev/null
cmake --build "$dir" -j"$(nproc)"
