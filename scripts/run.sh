#!/usr/bin/env bash
# Installs what is missing, builds, and starts Brimlet.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build"
exec "$root/build/ui/brimlet" "$@"
