#!/usr/bin/env bash
# Formats the project's own C and C++ sources after .clang-format.
# With --check it changes nothing: it names every file that drifts and fails.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v clang-format >/dev/null; then
  echo "format.sh: clang-format is not installed (scripts/install-deps.sh)" >&2
  exit 1
fi
mapfile -t files < <(git ls-files -- '*.c' '*.cpp' '*.h' '*.hpp')
if [ ${#files[@]} -eq 0 ]; then
  echo "format.sh: no sources found: run it inside the project's git checkout" >&2
  exit 1
fi

if [ "${1:-}" != "--check" ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
# Each drift is reported as "FILE:LINE:COLUMN: error: ...": one line per file.
if ! report=$(clang-format --dry-run -Werror "${files[@]}" 2>&1); then
  names=$(grep -oE '^[^:]+:[0-9]+:[0-9]+: error' <<<"$report" | cut -d: -f1 | sort -u || true)
  if [ -z "$names" ]; then
    echo "$report" >&2
  else
    echo "These files drift from .clang-format (bash scripts/format.sh formats them):" >&2
    sed 's/^/  /' <<<"$names" >&2
  fi
  exit 1
fi
