#!/usr/bin/env bash
# Installs what is missing, builds if needed, then runs the command-line runner with the given arguments.
# (The name "quorvane" at the top belongs to the plug-in shell's source folder.)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/scripts/bootstrap"
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$here/build" -j"$jobs" --target quorvane_cli >/dev/null
exec "$here/build/tools/quorvane" "$@"
