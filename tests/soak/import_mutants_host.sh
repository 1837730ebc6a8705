#!/usr/bin/env bash
# One-byte mutants of STEP and IGES exports sent to the host runner as files, each followed by the undamaged
# export in the same host session: every run must end by itself with a creo:result for both files, the
# mutant's imported or refused and the undamaged file imported after it.
#   tests/soak/import_mutants_host.sh HOST_RUNNER IMPORT_MUTANTS [MUTANTS_PER_FILE] [SEED]
# HOST_RUNNER is build/tools/quorvane-host, IMPORT_MUTANTS build/tests/import_mutants (which writes the
# exports: a block with a hole, a turned part with a round, an assembly of both). Default 40 mutants of each
# of the five files. A mutant the reader never finishes costs the host's time bound (120 s). Exit status 0 when
# every run came through, 1 otherwise.
set -uo pipefail
host=${1:?host runner}
tool=${2:?import_mutants}
per_file=${3:-40}
RANDOM=${4:-1}
work=$(mktemp -d "${TMPDIR:-/tmp}/import_mutants_host.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$tool" --mutants 0 --out "$work/exports" >/dev/null || {
  echo "import_mutants_host: the exports cannot be written" >&2
  exit 1
}
total=0 imported=0 refused=0 crashed=0 hung=0 lost=0 slowest=0 sum_ms=0
for file in block.stp block.igs turned.stp turned.igs assembly.stp; do
  good="$work/exports/$file"
  size=$(stat -c %s "$good")
  mutant="$work/mutant_${file}"
  for ((i = 0; i < per_file; i++)); do
    cp "$good" "$mutant"
    at=$(((RANDOM * 32768 + RANDOM) % size))
    old=$(od -An -tu1 -j "$at" -N1 "$good" | tr -d ' ')
    new=$(((old + 1 + RANDOM % 255) % 256))
    printf "$(printf '\\%03o' "$new")" | dd of="$mutant" bs=1 seek="$at" conv=notrunc status=none
    rm -rf "$work/o"
    start=$(date +%s%N)
    timeout -s KILL 300 "$host" --out "$work/o" --file "$mutant" --file "$good" >"$work/out.txt" 2>"$work/err.txt"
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
      echo "hung: $file byte $at -> $new" >&2
    elif [ "$status" -ge 128 ]; then
      crashed=$((crashed + 1))
      echo "crashed ($status): $file byte $at -> $new" >&2
    elif [ "$results" -ne 2 ] || [[ "$second" != *'"ok":true'* ]]; then
      lost=$((lost + 1))
      echo "no answer for both files (status $status): $file byte $at -> $new" >&2
    elif [[ "$first" == *'"ok":true'* ]]; then
      imported=$((imported + 1))
    else
      refused=$((refused + 1))
    fi
  done
done
echo "mutants $total: imported $imported, refused $refused, host crashed $crashed, hung $hung, unanswered $lost;" \
  "mean $((sum_ms / (total > 0 ? total : 1))) ms per run (two files), slowest $slowest ms"
[ $((crashed + hung + lost)) -eq 0 ]
