#!/usr/bin/env bash
# Installs what is missing, builds and starts Quivane.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
"$root/scripts/build.sh" "$root/build"
exec "$root/build/quivane"
