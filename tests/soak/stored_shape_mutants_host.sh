#!/usr/bin/env bash
# Mutants of the shapes saved model files keep, sent to the host runner as part files, each followed by the
# undamaged file in the same host session: every run must end by itself with a creo:result for both files, the
# mutant's opened or refused and the undamaged file opened after it. The saved files are the flange example
# built by the command-line runner (its "built"."final") and a part the host made by importing the block
# example's STEP export (its import's "importShape", with its "built" record and without it).
#   tests/soak/stored_shape_mutants_host.sh HOST_RUNNER RUNNER STORED_SHAPE_MUTANTS [MUTANTS_PER_SHAPE] [SEED]
# HOST_RUNNER is build/tools/quorvane-host, RUNNER build/tools/quorvane, STORED_SHAPE_MUTANTS
# build/tests/stored_shape_mutants. Default 100 mutants of each of the three. A run the host does not end within
# 60 s is killed and counted as hung. Exit status 0 when every run came through, 1 otherwise.
set -uo pipefail
host=${1:?host runner}
runner=${2:?command-line runner}
tool=${3:?stored_shape_mutants}
per_shape=${4:-100}
seed=${5:-1}
here=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/stored_shape_mutants_host.XXXXXX")
trap 'rm -rf "$work"' EXIT
saved() { find "$1" -path '*/templates' -prune -o -name "$2.prt.*" -print | sort | tail -1; }
for doc in flange block; do
  "$runner" build "$here/examples/$doc.json" --out "$work/built" >/dev/null 2>&1
done
flange=$(saved "$work/built" flange)
step=$(find "$work/built" -name block.stp | head -1)
[ -n "$flange" ] && [ -n "$step" ] || {
  echo "stored_shape_mutants_host: the examples do not build" >&2
  exit 1
}
"$host" --out "$work/imported" --file "$step" >/dev/null 2>&1
imported=$(saved "$work/imported" block)
[ -n "$imported" ] || {
  echo "stored_shape_mutants_host: the host does not import $step" >&2
  exit 1
}
total=0 opened=0 refused=0 crashed=0 hung=0 lost=0 slowest=0 sum_ms=0
run_set() { # name model shape [--without-built]
  local name=$1 model=$2 shape=$3
  shift 3
  local set_dir="$work/mutants_$name"
  "$tool" --model "$model" --shape "$shape" --out "$set_dir" --mutants "$per_shape" --seed "$seed" "$@" \
    >"$set_dir.txt" || {
    echo "stored_shape_mutants_host: no mutants of $model" >&2
    exit 1
  }
  local good="$work/good_$name.prt"
  cp "$model" "$good"
  while read -r file _ at before after; do
    rm -rf "$work/o"
    local start ms status results first second
    start=$(date +%s%N)
    timeout -s KILL 60 "$host" --out "$work/o" --file "$set_dir/$file" --file "$good" >"$work/out.txt" 2>"$work/err.txt"
    status=$?
    ms=$((($(date +%s%N) - start) / 1000000))
    sum_ms=$((sum_ms + ms))
    ((ms > slowest)) && slowest=$ms
    total=$((total + 1))
    results=$(grep -c '^page <- {"type":"creo:result"' "$work/out.txt")
    first=$(grep -m1 '^page <- {"type":"creo:result"' "$work/out.txt")
    second=$(grep '^page <- {"type":"creo:result"' "$work/out.txt" | sed -n 2p)
    if [ "$status" -eq 137 ]; then
      hung=$((hung + 1))
      echo "hung: $name $file, byte $at: $before -> $after" >&2
    elif [ "$status" -ge 128 ]; then
      crashed=$((crashed + 1))
      echo "crashed ($status): $name $file, byte $at: $before -> $after" >&2
    elif [ "$results" -ne 2 ] || [[ "$second" != *'"ok":true'* ]]; then
      lost=$((lost + 1))
      echo "no answer for both files (status $status): $name $file, byte $at: $before -> $after" >&2
    elif [[ "$first" == *'"ok":true'* ]]; then
      opened=$((opened + 1))
    else
      refused=$((refused + 1))
    fi
  done <"$set_dir.txt"
}
run_set final "$flange" final
run_set import "$imported" import
run_set import_without_built "$imported" import --without-built
echo "mutants $total: opened $opened, refused $refused, host crashed $crashed, hung $hung, unanswered $lost;" \
  "mean $((sum_ms / (total > 0 ? total : 1))) ms per run (two files), slowest $slowest ms"
[ $((crashed + hung + lost)) -eq 0 ]
