#!/usr/bin/env bash
# Installs what the project needs, checks the formatting of the sources,
# builds the project, starts the local mail servers and runs every test; then
# builds the tests of the headless libraries with AddressSanitizer + UBSan and
# with ThreadSanitizer and runs them, runs each fuzz target for a few seconds,
# and at last builds the Debian package, installs it, runs it and removes it
# again. Prints how long each step took.
# Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)

# Runs a step and says how long it took, in seconds of the clock and of the
# processors (user + system of everything it ran).
step() {
  local name=$1 start=$SECONDS before after
  shift
  before=$(cpu_seconds)
  "$@"
  after=$(cpu_seconds)
  echo "== $name: $((SECONDS - start)) s, $((after - before)) CPU s" >&2
}

# The user and system time of this shell's finished children, in seconds.
cpu_seconds() { awk -v hz="$(getconf CLK_TCK)" '{ printf "%d\n", ($16 + $17) / hz }' "/proc/$$/stat"; }

step "install the packages" bash scripts/install-deps.sh
step "formatting" bash scripts/format.sh --check

# A second run (or a CI cache) compiles only what changed; CMake takes the
# launcher from the environment, in the fuzz build too.
if command -v ccache >/dev/null; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
fi
configure() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}

configure build
step "build" cmake --build build -j"$jobs"
# The sanitizers watch the headless libraries, where all logic lives: the
# sanitizer tree builds only their tests (tests/CMakeLists.txt, HEADLESS).
configure build-asan -DQC_SANITIZE_ADDRESS=ON -DQC_BUILD_BENCH=OFF
step "build the sanitizer tree" cmake --build build-asan -j"$jobs" --target sanitized_tests
# The same tests under ThreadSanitizer, for races between the engine's threads.
configure build-tsan -DQC_SANITIZE_THREAD=ON -DQC_BUILD_BENCH=OFF
step "build the thread sanitizer tree" cmake --build build-tsan -j"$jobs" --target sanitized_tests

if [ -f scripts/mail-servers.sh ]; then
  bash scripts/mail-servers.sh start
  trap 'bash scripts/mail-servers.sh stop' EXIT
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
step "tests" ctest --test-dir build --output-on-failure -j"$jobs"
step "tests in the sanitizer tree" ctest --test-dir build-asan --output-on-failure -j"$jobs" -L HEADLESS
# Races inside libraries we do not build stay out, each with its reason there.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/thread-sanitizer.supp"
# Without address randomisation, so that kernels with more random bits in
# their mappings than ThreadSanitizer's layout allows run it as well.
step "tests in the thread sanitizer tree" setarch "$(uname -m)" -R \
  ctest --test-dir build-tsan --output-on-failure -j"$jobs" -L HEADLESS

# Every fuzz target briefly, from its committed corpus.
step "fuzz" bash scripts/fuzz.sh 5
step "package" bash scripts/check-package.sh build
