#!/usr/bin/env bash
# Installs what is missing, builds if needed, then runs the command-line runner with the given arguments.
# (The name "quorvane" at the top belongs to the plug-in shell's source folder.)
# The bootstrap and the configure run only when what they last did is out of date: the stamp in the build
# folder holds the hash of the bootstrap's scripts and of the lockfile it installs from, and is written when
# both succeeded. Changes to the CMake files need no configure of ours: the build re-runs CMake itself.
# Standard output is the runner's reply alone: everything before the runner (the installation, the configure, the
# build and a build's errors) goes to standard error.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$here/build"
stamp="$build/.quorvane-setup"
setup="$(cat "$here/scripts/bootstrap" "$here/scripts/browser-driver" "$here/tests/browser/package-lock.json" |
    cksum)"
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$setup" ] || [ ! -f "$build/CMakeCache.txt" ] ||
    ! grep -qx 'CMAKE_BUILD_TYPE:STRING=RelWithDebInfo' "$build/CMakeCache.txt"; then
    echo "quorvane.sh: installing what this machine lacks (scripts/bootstrap)…" >&2
    "$here/scripts/bootstrap" >&2
    generator=()
    # A new build folder gets Ninja where it is installed: its check of an up-to-date build is the quickest.
    [ ! -f "$build/CMakeCache.txt" ] && command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
    echo "quorvane.sh: configuring $build…" >&2
    cmake -S "$here" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
    echo "$setup" >"$stamp"
    echo "quorvane.sh: building the runner (the first build takes several minutes)…" >&2
fi
jobs=$(nproc 2>/dev/null || echo 2)
# The build tool prints its progress and the compiler's errors on standard output; an up-to-date build says nothing
# (Ninja's check of the source globs and its "no work" are left out).
cmake --build "$build" -j"$jobs" --target quorvane_cli |
    sed -e '/^ninja: no work to do\.$/d' -e '/^\[0\/[0-9]*\] Re-checking globbed directories\.\.\.$/d' >&2
exec "$build/tools/quorvane" "$@"
