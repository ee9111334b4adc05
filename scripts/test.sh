#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test without a display: the normal build runs
# all tests, the sanitizer build runs them again under AddressSanitizer and UBSan.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/test-data.sh" "$root/build/test-data"

"$root/scripts/build.sh" "$root/build" -DBRIMLET_WERROR=ON
"$root/scripts/build.sh" "$root/build-asan" -DBRIMLET_WERROR=ON -DBRIMLET_SANITIZE=ON -DBRIMLET_BUILD_BENCH=OFF

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for dir in build build-asan; do
  echo "== tests in $dir"
  # Tests that need a window manager start their own Xvfb; the rest use Qt's offscreen platform.
  (cd "$root/$dir" && ctest --output-on-failure -j "$(nproc)" --timeout 600) || status=1
done
exit $status
