#!/usr/bin/env bash
# Kills the runner at random moments while it builds the examples and the runner fixtures into one output
# folder, then checks what is on disk: every model file (name.prt.N, name.asm.N) under its final name parses
# whole, every STEP file ends with its end line, nothing that a killed run was writing or had claimed is left
# anywhere once a last run of every document is done, every name in the day's folder is held by a saved model
# (a killed run's copy under a name goes with its claim), and nothing was written into the temporary folder or
# the working folder the runner ran in.
# The long form also kills each document at every file it puts in place, in turn, each kill followed by a whole
# build.
#
#   soak_kill.sh RUNNER [KILLS] [WORK]
#
# KILLS defaults to 200 (the long form); CI runs a short form of 10. WORK (default: a new folder under /tmp)
# keeps the output for inspection when given.
set -uo pipefail

runner=${1:?usage: soak_kill.sh RUNNER [KILLS] [WORK]}
kills=${2:-200}
work=${3:-}
here=$(cd "$(dirname "$0")/../.." && pwd)
runner=$(cd "$(dirname "$runner")" && pwd)/$(basename "$runner")
if [ -z "$work" ]; then
  work=$(mktemp -d /tmp/quorvane-soak-XXXXXX)
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work/tmp" "$work/run" "$work/out"
export TMPDIR="$work/tmp" TMP="$work/tmp" TEMP="$work/tmp"

# The assembly example names its external part beside itself: the examples are built from a copy.
cp "$here"/examples/*.json "$work/run/"
documents=()
if [ "$kills" -ge 50 ]; then
  for f in "$work"/run/*.json "$here"/tests/fixtures/runner/*.json; do documents+=("$f"); done
else
  # The short form: a part, a legacy part and an assembly.
  documents=("$work/run/block.json" "$work/run/v1_block.json" "$work/run/assembly.json")
fi

now_ms() { date +%s%3N; }

# How long one whole build of each document takes: the kills fall anywhere inside it.
declare -A span
for doc in "${documents[@]}"; do
  start=$(now_ms)
  (cd "$work/run" && "$runner" build "$doc" --out "$work/out" >/dev/null 2>&1)
  span[$doc]=$(( $(now_ms) - start + 50 ))
done

killed=0
finished=0
start=$(now_ms)
# Runs go on until KILLS of them were killed (a run that ends before its moment is not counted as one).
for ((k = 0; killed < kills && k < 4 * kills; ++k)); do
  doc=${documents[$((RANDOM % ${#documents[@]}))]}
  limit=$(( span[$doc] * 9 / 10 + 1 ))
  delay=$(( (RANDOM * 32768 + RANDOM) % limit ))
  (cd "$work/run" && exec "$runner" build "$doc" --out "$work/out" >/dev/null 2>&1) &
  pid=$!
  sleep "$(printf '%d.%03d' $((delay / 1000)) $((delay % 1000)))"
  if kill -KILL "$pid" 2>/dev/null; then killed=$((killed + 1)); else finished=$((finished + 1)); fi
  wait "$pid" 2>/dev/null
done
seconds=$(( ($(now_ms) - start) / 1000 ))

# Killed at the n-th rename for every n the document reaches; the run after each kill builds whole.
renames=0
if [ "$kills" -ge 50 ]; then
  for doc in "${documents[@]}"; do
    for ((n = 1; ; ++n)); do
      { (cd "$work/run" && QUORVANE_WRITE_KILL_AT=$n exec "$runner" build "$doc" --out "$work/out" >/dev/null 2>&1); } 2>/dev/null
      [ $? -eq 137 ] || break
      renames=$((renames + 1))
      (cd "$work/run" && "$runner" build "$doc" --out "$work/out" >/dev/null 2>&1)
    done
  done
fi

# A last whole run of every document into the same folder.
for doc in "${documents[@]}"; do
  (cd "$work/run" && "$runner" build "$doc" --out "$work/out" >/dev/null 2>&1)
done

# Every model file under its final name parses whole; every STEP file ends with its end line.
read -r models steps bad < <(python3 - "$work/out" <<'PY'
import json, os, re, sys
models = steps = bad = 0
for folder, _, files in os.walk(sys.argv[1]):
    for name in files:
        path = os.path.join(folder, name)
        if re.search(r"\.(prt|asm)\.[0-9]+$", name):
            models += 1
            try:
                with open(path, encoding="utf-8") as f:
                    d = json.load(f)
                whole = d.get("format") == "simhost-model" and "features" in d
            except Exception:
                whole = False
            if not whole:
                print("soak: not a whole model: " + path, file=sys.stderr)
                bad += 1
        elif name.endswith(".stp"):
            steps += 1
            with open(path, "rb") as f:
                f.seek(0, 2)
                f.seek(max(0, f.tell() - 64))
                tail = f.read().rstrip(b"\r\n")
            if not tail.endswith(b"END-ISO-10303-21;"):
                print("soak: not a whole STEP file: " + path, file=sys.stderr)
                bad += 1
# A name of the day's folder is held by a saved version: a part's "name.prt.N" beside its copy "name.prt", an
# assembly's folder by a saved model in it. A killed run's copy under a name it never saved goes with its claim.
generated = os.path.join(sys.argv[1], "生成")
for day in os.listdir(generated) if os.path.isdir(generated) else []:
    folder = os.path.join(generated, day)
    names = os.listdir(folder)
    for name in names:
        path = os.path.join(folder, name)
        if os.path.isdir(path):
            unsaved = name != "zelto_flush" and not any(
                re.search(r"\.(prt|asm)\.[0-9]+$", inner) for inner in os.listdir(path))
        else:
            unsaved = re.search(r"\.(prt|asm)$", name) is not None and not any(
                re.fullmatch(re.escape(name) + r"\.[0-9]+", other) for other in names)
        if unsaved:
            print("soak: a name held by nothing saved: " + path, file=sys.stderr)
            bad += 1
print(models, steps, bad)
PY
)

outside=$( (find "$work/tmp" -mindepth 1; find "$work/run" -mindepth 1 ! -name '*.json') | head -20)
if [ -n "$outside" ]; then
  echo "soak: written outside the output folder:"
  echo "$outside"
  bad=$((bad + 1))
fi
pending=$(find "$work/out" -name '*.~writing.*' | wc -l)
claims=$(find "$work/out" -name '*.~claim' | wc -l)
if [ "$pending" -ne 0 ] || [ "$claims" -ne 0 ]; then
  echo "soak: left by killed runs:"
  find "$work/out" -name '*.~writing.*' -o -name '*.~claim' | head -20
  bad=$((bad + 1))
fi

echo "soak: documents=${#documents[@]} kills=$killed finished-before-kill=$finished kills-at-renames=$renames seconds=$seconds models=$models steps=$steps pending-left=$pending claims-left=$claims faults=$bad"
[ "$bad" -eq 0 ] && [ "$killed" -ge "$kills" ] && [ "$models" -gt 0 ] && [ "$steps" -gt 0 ]
