#!/usr/bin/env bash
# Installs what the project needs, builds it, starts the local mail servers and
# runs every test; then does the same with AddressSanitizer + UBSan, runs each
# fuzz target for a few seconds, and at last builds the Debian package,
# installs it, runs it and removes it again.
# Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
bash scripts/install-deps.sh

build() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
}

build build
build build-asan -DQC_SANITIZE_ADDRESS=ON -DQC_BUILD_BENCH=OFF

if [ -f scripts/mail-servers.sh ]; then
  bash scripts/mail-servers.sh start
  trap 'bash scripts/mail-servers.sh stop' EXIT
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build --output-on-failure -j"$jobs"
ctest --test-dir build-asan --output-on-failure -j"$jobs"

# Every fuzz target briefly, from its committed corpus.
bash scripts/fuzz.sh 5
bash scripts/check-package.sh build
