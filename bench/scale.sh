#!/usr/bin/env bash
# The growth benchmark: documents made larger (bench/scale.py), each built by the runner at N and at 4N, with the
# time at each, the ratio of the two and the peak memory at 4N. The one sketch of N circles and the polygon of N
# edges are measured beside the kernel's floor for the same solid (bench/kernel_face.cpp: one face of the loops,
# extruded, measured and written as STEP), the two taking turns, with the runner's ratio to it. The host's open
# of the assembly the runner saved (its pin sent first, then the assembly's model file, as a received file) and
# the insert of a STEP file into its copy (tests/fixtures/exchange/block.stp; the whole run less the open alone)
# at the assembly's two sizes. Every figure is the median of BENCH_RUNS (default 3) whole processes, all pinned to
# one core (BENCH_CPU, by default the last this shell may use); a run longer than BENCH_TIMEOUT seconds (default
# 300) is stopped and printed as "timeout", and the larger size is then not tried. Every build's reply must say
# code 0 and every solid its volume: anything else stops the benchmark. BENCH_RUNNER names another runner binary
# to measure in place of the one built here (a copy of an earlier build, to set the two side by side), and
# BENCH_HOST another host runner (by default the quorvane-host beside BENCH_RUNNER). Usage:
# bench/scale.sh [KIND[=N] ...], the kinds and their default N:
#   slots=100 circles=2000 polygon=2000 asm=1000 asmmates=400 host=1000 holes1=200 holesN=400 dimlines=100
#   parallels=100 rellines=1000 sketches=2000 dplanes=1000 params=8000 contourcuts=10 snapcuts=20 boolcut=30
#   boolfuse=40
# (host: the open of the saved assembly of N pins; every other kind is bench/scale.py's). Not part of the tests.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
kinds=(slots circles polygon asm asmmates host holes1 holesN dimlines parallels rellines sketches dplanes params
    contourcuts snapcuts boolcut boolfuse)
declare -A size=([slots]=100 [circles]=2000 [polygon]=2000 [asm]=1000 [asmmates]=400 [host]=1000 [holes1]=200
    [holesN]=400 [dimlines]=100 [parallels]=100 [rellines]=1000 [sketches]=2000 [dplanes]=1000 [params]=8000
    [contourcuts]=10 [snapcuts]=20 [boolcut]=30 [boolfuse]=40)
declare -A label=([slots]="one sketch, N slots" [circles]="one sketch, N circles in a plate"
    [polygon]="one sketch, a polygon of N edges" [asm]="an assembly of N pins"
    [asmmates]="an assembly of N pins placed by mates"
    [host]="the host's open of the saved assembly" [holes1]="one hole node of N locations"
    [holesN]="N hole nodes" [dimlines]="one sketch, N lines with a length each"
    [parallels]="one sketch, N lines parallel to an edge" [rellines]="one sketch, N lengths by a relation"
    [sketches]="N unused sketches"
    [dplanes]="N unused datum planes" [params]="a chain of N parameters"
    [contourcuts]="N cuts, each a contour of one sketch" [snapcuts]="N cuts, each checked on its snapshot"
    [boolcut]="one boolean cut of N tools" [boolfuse]="one boolean fuse of N+1 bodies")
declare -A mark=([slots]="3 s; 5.5" [circles]="2.5 floor; 5" [polygon]="2.5 floor; 5" [asm]="10 s; 5"
    [asmmates]="10 s; 5" [host]="5" [holes1]="6.5" [holesN]="6.5" [dimlines]="5.5" [parallels]="5.5"
    [rellines]="5.5" [sketches]="5.5" [dplanes]="5.5"
    [params]="5.5" [contourcuts]="5.5" [snapcuts]="5.5" [boolcut]="5.5" [boolfuse]="5.5")
chosen=()
for arg in "$@"; do
    k="${arg%%=*}"
    [ -n "${size[$k]+set}" ] || {
        echo "usage: bench/scale.sh [KIND[=N] ...], KIND one of: ${kinds[*]}" >&2
        exit 2
    }
    if [ "$arg" != "$k" ]; then
        [[ "${arg#*=}" =~ ^[1-9][0-9]*$ ]] || {
            echo "bench/scale.sh: $arg: N must be a positive whole number" >&2
            exit 2
        }
        size[$k]="${arg#*=}"
    fi
    chosen+=("$k")
done
[ ${#chosen[@]} -gt 0 ] || chosen=("${kinds[@]}")

fail() {
    echo "bench/scale.sh: $*" >&2
    exit 1
}

"$here/scripts/bootstrap"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
targets=(quorvane_cli quorvane_host kernel_face)
if ! cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$work/build.log" 2>&1 ||
    ! cmake --build "$here/build" -j"${QJOBS:-2}" --target "${targets[@]}" >>"$work/build.log" 2>&1; then
    tail -n 40 "$work/build.log" >&2
    fail "the build of ${targets[*]} failed"
fi
runs=${BENCH_RUNS:-3}
limit=${BENCH_TIMEOUT:-300}
runner="${BENCH_RUNNER:-$here/build/tools/quorvane}"
host="${BENCH_HOST:-$(dirname "$runner")/quorvane-host}"
floor="$here/build/bench/kernel_face"
stepfile="$here/tests/fixtures/exchange/block.stp"
[ -x "$runner" ] || fail "no runner at $runner"
[[ " ${chosen[*]} " != *" host "* ]] || [ -x "$host" ] || fail "no host runner at $host (BENCH_HOST names one)"
# The fixture's block: 40 × 20 × 10 less a Ø6 hole through its depth.
step_volume=$(awk 'BEGIN { printf "%.6f", 40 * 20 * 10 - atan2(0, -1) * 9 * 10 }')
pinned=()
if command -v taskset >/dev/null; then
    cpu=${BENCH_CPU:-$(python3 -c 'import os; print(max(os.sched_getaffinity(0)))')}
    pinned=(taskset -c "$cpu")
fi

# Runs a command pinned and bounded, its output in $work/out and $work/err: sets secs and kb, or secs to "timeout".
# Any other failure stops the benchmark.
measure() {
    local rc=0
    "${pinned[@]}" /usr/bin/time -f "%e %M" -o "$work/time" timeout -k 5 "$limit" "$@" >"$work/out" 2>"$work/err" || rc=$?
    if [ $rc -eq 124 ] || [ $rc -eq 137 ]; then
        secs=timeout kb=-
        return
    fi
    [ $rc -eq 0 ] || {
        tail -n 20 "$work/out" "$work/err" >&2
        fail "exit status $rc: $*"
    }
    read -r secs kb < <(tail -1 "$work/time")
}

# Checks that the volume GOT of WHAT is WANT to the precision printed.
check_volume() {
    awk -v got="$2" -v want="$3" 'BEGIN { d = got - want; if (d < 0) d = -d; a = want < 0 ? -want : want
        exit !(got != "" && d <= 1e-7 * a + 1e-4) }' || fail "$1: volume ${2:-missing}, expected $3"
}

# A runner build of DOC (the document $what) into a fresh OUT: its reply must say code 0 and its summary the
# volume WANT.
build() {
    local doc="$1" out="$2" want="$3"
    rm -rf "$out"
    measure "$runner" build "$doc" --out "$out"
    [ "$secs" != timeout ] || return 0
    grep -q '^  "code": 0,' "$work/out" || {
        head -40 "$work/out" >&2
        fail "the build of $what failed"
    }
    check_volume "$what" "$(sed -n 's/^summary: .* volume=\([^ ]*\) .*/\1/p' "$work/err" | tail -1)" "$want"
}

# The kernel's floor for KIND at N: its volume WANT.
floor_run() {
    measure "$floor" "$1" "$2" "$work/floor.stp"
    [ "$secs" != timeout ] || return 0
    check_volume "the kernel's $1 of $2" "$(sed -n 's/^seconds=[^ ]* volume=//p' "$work/out" | tail -1)" "$3"
}

# The host runner into a fresh OUT sending the files given after WANT: every reply ok and the last window's
# volume WANT.
host_run() {
    local out="$1" want="$2"
    shift 2
    rm -rf "$out"
    measure "$host" --out "$out" "$@"
    [ "$secs" != timeout ] || return 0
    check_volume "the host's window after $*" \
        "$(sed -n 's/^window [0-9]* model=.* volume=//p' "$work/out" | tail -1)" "$want"
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# The medians of KIND at N: sets at_s, at_kb and at_floor (the kernel's floor, "-" without one), or at_s to
# "timeout".
measure_size() {
    local kind="$1" n="$2" want ts=() ks=() fs=() r
    what="$kind $n"
    want=$(python3 "$here/bench/scale.py" "$kind" "$n" "$work/doc.json")
    at_s=timeout at_kb=- at_floor=- at_insert=-
    for ((r = 0; r < runs; ++r)); do
        build "$work/doc.json" "$work/o" "$want"
        [ "$secs" != timeout ] || return 0
        ts+=("$secs") ks+=("$kb")
        if [ "$kind" = circles ] || [ "$kind" = polygon ]; then
            floor_run "$kind" "$n" "$want"
            [ "$secs" != timeout ] || secs=inf
            fs+=("$secs")
        fi
    done
    at_s=$(median "${ts[@]}") at_kb=$(median "${ks[@]}")
    [ ${#fs[@]} -eq 0 ] || at_floor=$(median "${fs[@]}")
}

# The medians of the host's open of the assembly of N pins the runner saved (host N) and of the same with the STEP
# file inserted after it: sets at_s, at_kb and at_insert (the whole run less the open), or at_s to "timeout".
measure_host() {
    local n="$2" want asm part os=() ks=() is=() r
    what="asm $n"
    want=$(python3 "$here/bench/scale.py" asm "$n" "$work/doc.json")
    at_s=timeout at_kb=- at_floor=- at_insert=-
    build "$work/doc.json" "$work/saved" "$want"
    [ "$secs" != timeout ] || return 0
    asm=$(find "$work/saved" -name 'asm.asm.*' | sort -V | tail -1)
    part=$(find "$work/saved" -name 'pin.prt.*' | sort -V | tail -1)
    [ -f "$asm" ] || fail "the runner saved no assembly in $work/saved"
    [ -f "$part" ] || fail "the runner saved no pin in $work/saved"
    for ((r = 0; r < runs; ++r)); do
        host_run "$work/h" "$want" --file "$part" --file "$asm"
        [ "$secs" != timeout ] || return 0
        os+=("$secs") ks+=("$kb")
        host_run "$work/h" "$(awk -v a="$want" -v b="$step_volume" 'BEGIN { printf "%.6f", a + b }')" \
            --file "$part" --file "$asm" --file "$stepfile"
        [ "$secs" = timeout ] && is+=(inf) || is+=("$(awk -v a="$secs" -v b="${os[-1]}" 'BEGIN { print a - b }')")
    done
    at_s=$(median "${os[@]}") at_kb=$(median "${ks[@]}") at_insert=$(median "${is[@]}")
}

# A time as printed: seconds to two places, or the word it is.
fmt() { if [[ "$1" =~ ^[0-9.]+$ ]]; then printf '%.2f' "$1"; else printf '%s' "${1/inf/timeout}"; fi; }
# A / B to two places, "-" where either is no time.
ratio() {
    [[ "$1" =~ ^[0-9.]+$ && "$2" =~ ^[0-9.]+$ ]] || {
        printf -- -
        return
    }
    awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg); ${pinned[*]:-unpinned}; medians of $runs; runner $runner"
printf '%-40s %6s %8s %6s %8s %6s %8s %6s %8s %6s %7s  %s\n' document N time_s 4N time_s 4x floor_s ratio \
    floor4_s ratio MB_4N "mark (N; 4x)"
cd "$work"
for kind in "${chosen[@]}"; do
    n=${size[$kind]}
    m=$((4 * n))
    measure_kind=measure_size
    [ "$kind" != host ] || measure_kind=measure_host
    $measure_kind "$kind" "$n"
    a=$at_s af=$at_floor ai=$at_insert b=- bk=- bf=- bi=-
    if [ "$a" != timeout ]; then
        $measure_kind "$kind" "$m"
        b=$at_s bk=$at_kb bf=$at_floor bi=$at_insert
    fi
    mb=-
    [ "$bk" = - ] || mb=$(awk -v k="$bk" 'BEGIN { printf "%.1f", k / 1024 }')
    printf '%-40s %6d %8s %6d %8s %6s %8s %6s %8s %6s %7s  %s\n' "${label[$kind]}" "$n" "$(fmt "$a")" "$m" \
        "$(fmt "$b")" "$(ratio "$b" "$a")" "$(fmt "$af")" "$(ratio "$a" "$af")" "$(fmt "$bf")" "$(ratio "$b" "$bf")" \
        "$mb" "${mark[$kind]}"
    [ "$kind" != host ] || [ "$a" = timeout ] ||
        printf '%-40s %6d %8s %6d %8s %6s\n' "  the insert of a STEP file into its copy" "$n" "$(fmt "$ai")" "$m" \
            "$(fmt "$bi")" "$(ratio "$bi" "$ai")"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
