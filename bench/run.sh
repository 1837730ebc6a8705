#!/usr/bin/env bash
# The build benchmark. For each N (default 10 100 300 1000) the runner on the N-hole plate document against the
# kernel's own cut of all N holes in one boolean (the floor: the same geometry with no per-feature cost), with
# wall time and peak memory of each and their ratios; then pairs of whole processes: a linear pattern of 400
# holes against the same 400 holes written out, 100 round nodes of one edge each against one round node of the
# 100 edges, and the wrapper (quorvane.sh with nothing to build) against the runner. Every figure is the median
# of BENCH_RUNS runs (default 3), the two sides of a row taking turns (BENCH_PATTERN and BENCH_ROUNDS change the
# 400 and the 100). Then one run each of the mixed document,
# a 1000-node history and a 5 MB document. BENCH_SEQUENTIAL=1 adds the kernel's one cut per hole (plain
# cylinders) for N up to 300. BENCH_RUNNER names another runner binary to measure in place of the one built here
# (a copy of an earlier build, to set the two side by side). Last the open of a model file the host saved, and the
# insert of a STEP file into its copy, against the same model from outside (bench/model_open.cpp). Usage:
# bench/run.sh [N ...]. Not part of the tests.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/bootstrap"
cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$here/build" -j"${QJOBS:-2}" --target quorvane_cli kernel_baseline model_open >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10 100 300 1000)
runs=${BENCH_RUNS:-3}
runner="${BENCH_RUNNER:-$here/build/tools/quorvane}"
kernel="$here/build/bench/kernel_baseline"

# Wall seconds and peak resident kilobytes of a command; its output goes to $work/out. A failure stops the
# benchmark.
measure() {
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" >"$work/out" 2>"$work/err" || {
        echo "failed: $*" >&2
        cat "$work/out" "$work/err" >&2
        exit 1
    }
    case "$(basename "$1")" in
        quorvane | quorvane.sh) grep -q '"code": 0' "$work/out" || {
            echo "build failed: $*" >&2
            cat "$work/out" >&2
            exit 1
        } ;;
    esac
    cat "$work/time"
}

# The median of numbers given as arguments.
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Two commands separated by "--", run in turns $runs times: prints the medians "a_s a_kB b_s b_kB".
pair() {
    local a=() b=() side=a as=() ak=() bs=() bk=() s k
    for arg in "$@"; do
        if [ "$arg" = "--" ]; then side=b; elif [ $side = a ]; then a+=("$arg"); else b+=("$arg"); fi
    done
    for ((r = 0; r < runs; ++r)); do
        read -r s k < <(measure "${a[@]}")
        as+=("$s") ak+=("$k")
        read -r s k < <(measure "${b[@]}")
        bs+=("$s") bk+=("$k")
    done
    echo "$(median "${as[@]}") $(median "${ak[@]}") $(median "${bs[@]}") $(median "${bk[@]}")"
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%6s %9s %9s %7s %9s %9s %7s' N runner_s one_cut_s ratio runner_MB one_MB mem
[ "${BENCH_SEQUENTIAL:-0}" = 1 ] && printf ' %10s %7s' seq_cuts_s ratio_s
echo
prev_n="" prev_r="" prev_o=""
growth=()
for n in "${sizes[@]}"; do
    python3 "$here/bench/plate.py" "$n" >"$work/plate$n.json"
    read -r rs rk os ok < <(pair "$runner" build "$work/plate$n.json" --out "$work/o" -- "$kernel" "$n" single)
    awk -v n="$n" -v rs="$rs" -v os="$os" -v rk="$rk" -v ok="$ok" 'BEGIN {
        printf "%6d %9.2f %9.2f %7.2f %9.1f %9.1f %7.2f", n, rs, os, rs / (os > 0 ? os : 0.01), rk / 1024,
               ok / 1024, rk / ok }'
    if [ "${BENCH_SEQUENTIAL:-0}" = 1 ] && [ "$n" -le 300 ]; then
        read -r ks _ < <(measure "$kernel" "$n" sequential)
        awk -v rs="$rs" -v ks="$ks" 'BEGIN { printf " %10.2f %7.2f", ks, rs / (ks > 0 ? ks : 0.01) }'
    fi
    echo
    if [ -n "$prev_n" ]; then
        growth+=("$(awk -v a="$prev_n" -v b="$n" -v ra="$prev_r" -v rb="$rs" -v oa="$prev_o" -v ob="$os" 'BEGIN {
            l = log(b / a); printf "%d→%d: runner N^%.2f, one cut N^%.2f", a, b, log(rb / ra) / l, log(ob / oa) / l }')")
    fi
    prev_n=$n prev_r=$rs prev_o=$os
done
[ ${#growth[@]} -eq 0 ] || printf 'growth %s\n' "${growth[@]}"

echo
printf '%-44s %8s %8s %7s %8s %8s\n' "case: a against b" a_s b_s ratio a_MB b_MB
row() {
    local label="$1" rs rk os ok
    shift
    read -r rs rk os ok < <(pair "$@")
    awk -v l="$label" -v a="$rs" -v b="$os" -v ak="$rk" -v bk="$ok" 'BEGIN {
        printf "%-44s %8.2f %8.2f %7.2f %8.1f %8.1f\n", l, a, b, a / (b > 0 ? b : 0.01), ak / 1024, bk / 1024 }'
}
np=${BENCH_PATTERN:-400} nr=${BENCH_ROUNDS:-100}
python3 "$here/bench/documents.py" pattern "$np" >"$work/pattern.json"
python3 "$here/bench/plate.py" "$np" >"$work/holes.json"
row "pattern of $np holes : $np holes" "$runner" build "$work/pattern.json" --out "$work/o" -- \
    "$runner" build "$work/holes.json" --out "$work/o"
python3 "$here/bench/documents.py" rounds "$nr" each >"$work/each.json"
python3 "$here/bench/documents.py" rounds "$nr" one >"$work/one.json"
row "$nr round nodes : one node of $nr edges" "$runner" build "$work/each.json" --out "$work/o" -- \
    "$runner" build "$work/one.json" --out "$work/o"
row "quorvane.sh, nothing to build : runner" "$here/quorvane.sh" build "$here/examples/block.json" --out "$work/o" -- \
    "$runner" build "$here/examples/block.json" --out "$work/o"

echo
printf '%-34s %7s %9s %9s\n' document nodes runner_s runner_MB
others() {
    local label="$1" file="$2" s k nodes
    read -r s k < <(measure "$runner" build "$file" --out "$work/o")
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

# The open of a model file on the host and the insert of a STEP file into its copy, as the plug-in makes one: the
# file as the host saved it against the same model from outside, which opens first in a bounded child (model_open
# prints both, turn about, medians of BENCH_OPENS runs), for the examples and a plate of BENCH_OPEN_HOLES holes.
echo
python3 "$here/bench/plate.py" "${BENCH_OPEN_HOLES:-300}" >"$work/open_plate.json"
for doc in "$here/examples/block.json" "$here/examples/bracket.json" "$here/examples/flange.json" \
    "$work/open_plate.json"; do
    name=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["name"])' "$doc")
    "$runner" build "$doc" --out "$work/m" >/dev/null 2>&1
    "$here/build/bench/model_open" "$(find "$work/m" -name "$name.prt.1" | head -1)" "${BENCH_OPENS:-30}" \
        "$here/tests/fixtures/exchange/block.stp"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
