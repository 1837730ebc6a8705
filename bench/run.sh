#!/usr/bin/env bash
# The build benchmark: for each N (default 10 100 300) the runner on the N-hole plate document against the
# kernel's own N sequential cuts and one cut of all holes, with wall time and peak memory of each and the
# ratios. Usage: bench/run.sh [N ...]. Not part of the tests.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/bootstrap"
cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$here/build" -j"$(nproc 2>/dev/null || echo 2)" --target quorvane_cli kernel_baseline >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10 100 300)

# Wall seconds and peak resident kilobytes of a command; its output goes to $work/out.
measure() {
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" >"$work/out" 2>"$work/err" || { cat "$work/err" >&2; return 1; }
    cat "$work/time"
}

printf '%6s %10s %10s %10s %8s %8s %10s %10s\n' N runner_s seq_cuts_s one_cut_s ratio ratio1 runner_MB kernel_MB
for n in "${sizes[@]}"; do
    python3 "$here/bench/plate.py" "$n" >"$work/plate$n.json"
    read -r rs rk < <(measure "$here/build/tools/quorvane" build "$work/plate$n.json" --out "$work/out$n")
    grep -q '"code": 0' "$work/out" || { echo "runner failed on N=$n" >&2; cat "$work/out" >&2; exit 1; }
    read -r ks kk < <(measure "$here/build/bench/kernel_baseline" "$n" sequential)
    read -r os _ < <(measure "$here/build/bench/kernel_baseline" "$n" single)
    awk -v n="$n" -v rs="$rs" -v ks="$ks" -v os="$os" -v rk="$rk" -v kk="$kk" 'BEGIN {
        printf "%6d %10.2f %10.2f %10.2f %8.2f %8.2f %10.1f %10.1f\n", n, rs, ks, os, rs / (ks > 0 ? ks : 0.01),
               rs / (os > 0 ? os : 0.01), rk / 1024, kk / 1024 }'
done
