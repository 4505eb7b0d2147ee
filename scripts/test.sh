#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once in the normal
# build and once more under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
jobs=$(nproc)
"$top/scripts/build.sh" "$top/build"
(cd "$top/build" && ctest --output-on-failure -j"$jobs")
FQ_SANITIZE=1 "$top/scripts/build.sh" "$top/build-asan"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# GTK keeps some memory for the whole run by design.
export LSAN_OPTIONS=suppressions=$top/tests/support/lsan-gtk.supp:print_suppressions=0
(cd "$top/build-asan" && ctest --output-on-failure -j"$jobs" -LE no_sanitize)
