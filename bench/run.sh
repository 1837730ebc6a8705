#!/usr/bin/env bash
# The build benchmark. For each N (default 10 100 300) the runner on the N-hole plate document against the
# kernel's own N sequential cuts (plain cylinders, and holes of two half-circle edges as the host makes them)
# and one cut of all holes, with wall time and peak memory of each and the ratios; then the runner on the
# mixed document, on a 1000-node history and on a 5 MB document. Usage: bench/run.sh [N ...]. Not part of
# the tests.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/bootstrap"
cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$here/build" -j"${QJOBS:-2}" --target quorvane_cli kernel_baseline >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10 100 300)

# Wall seconds and peak resident kilobytes of a command; its output goes to $work/out.
measure() {
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" >"$work/out" 2>"$work/err" || { cat "$work/err" >&2; return 1; }
    cat "$work/time"
}

# The runner on a document: wall seconds and peak kilobytes; a build that fails stops the benchmark.
runner() {
    local doc="$1" result
    result="$(measure "$here/build/tools/quorvane" build "$doc" --out "$work/out.$(basename "$doc" .json)")"
    grep -q '"code": 0' "$work/out" || { echo "runner failed on $doc" >&2; cat "$work/out" >&2; exit 1; }
    echo "$result"
}

printf '%6s %9s %10s %9s %9s %7s %7s %7s %9s %9s\n' N runner_s seq_cuts_s halves_s one_cut_s ratio ratio_h ratio1 \
    runner_MB kernel_MB
for n in "${sizes[@]}"; do
    python3 "$here/bench/plate.py" "$n" >"$work/plate$n.json"
    read -r rs rk < <(runner "$work/plate$n.json")
    read -r ks kk < <(measure "$here/build/bench/kernel_baseline" "$n" sequential)
    read -r hs _ < <(measure "$here/build/bench/kernel_baseline" "$n" halves)
    read -r os _ < <(measure "$here/build/bench/kernel_baseline" "$n" single)
    awk -v n="$n" -v rs="$rs" -v ks="$ks" -v hs="$hs" -v os="$os" -v rk="$rk" -v kk="$kk" 'function q(a, b) {
        return a / (b > 0 ? b : 0.01) } BEGIN {
        printf "%6d %9.2f %10.2f %9.2f %9.2f %7.2f %7.2f %7.2f %9.1f %9.1f\n", n, rs, ks, hs, os, q(rs, ks),
               q(rs, hs), q(rs, os), rk / 1024, kk / 1024 }'
done

echo
printf '%-34s %7s %9s %9s\n' document nodes runner_s runner_MB
others() {
    local label="$1" file="$2"
    read -r s k < <(runner "$file")
    local nodes
    nodes=$(python3 -c 'import json, sys; print(len(json.load(open(sys.argv[1]))["bodies"]))' "$file")
    awk -v l="$label" -v n="$nodes" -v s="$s" -v k="$k" 'BEGIN { printf "%-34s %7d %9.2f %9.1f\n", l, n, s, k / 1024 }'
}
python3 "$here/bench/documents.py" mixed >"$work/mixed.json"
others "mixed (holes, bosses, walls, ...)" "$work/mixed.json"
python3 "$here/bench/documents.py" long 1000 >"$work/long1000.json"
others "1000-node history" "$work/long1000.json"
python3 "$here/bench/plate.py" 10 >"$work/plain.json"
python3 "$here/bench/documents.py" ingest 5 >"$work/ingest.json"
others "10-hole plate" "$work/plain.json"
others "the same, 5 MB ($(($(wc -c <"$work/ingest.json") / 1000)) kB)" "$work/ingest.json"
