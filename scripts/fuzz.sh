#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang in build-fuzz and runs
# each one for SECONDS (default 10), starting from a scratch copy of its
# committed corpus (tests/fuzz/corpus/<target>), so that nothing is written
# into the repository.
#
#   bash scripts/fuzz.sh [SECONDS] [TARGET...]    TARGET: a folder name of the corpus
#
# Fails when a target finds a crash, a broken promise, a leak, a run longer
# than 10 s or more than 2 GiB of memory; the input that did it is kept in the
# scratch folder, whose path is printed.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-10}
shift $(($# > 0 ? 1 : 0))
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for folder in tests/fuzz/corpus/*/; do targets+=("$(basename "$folder")"); done
fi

build=build-fuzz
cmake -S . -B "$build" -DQC_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null

export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/qc-fuzz.XXXXXX")
failed=()
for target in "${targets[@]}"; do
  work=$scratch/$target
  mkdir -p "$work/corpus" "$work/artifacts"
  cp tests/fuzz/corpus/"$target"/* "$work/corpus/"
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
           -artifact_prefix="$work/artifacts/")
  dictionary=tests/fuzz/dictionaries/$target.dict
  [ -f "$dictionary" ] && options+=(-dict="$dictionary")
  if "$build/tests/fuzz/fuzz_$target" "${options[@]}" "$work/corpus" >"$work/log" 2>&1; then
    echo "fuzz_$target: $(grep -E '^#[0-9]+.*DONE' "$work/log" | tail -n 1)"
  else
    failed+=("$target")
    tail -n 60 "$work/log"
    echo "fuzz_$target FAILED; log and input: $work" >&2
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found problems in: ${failed[*]} (kept in $scratch)" >&2
  exit 1
fi
rm -rf "$scratch"
