#!/usr/bin/env bash
# Installs what is missing, builds the program alone (no tests or benchmarks), and starts Brimlet.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j "$(nproc)" --target brimlet
exec "$root/build/ui/brimlet" "$@"
