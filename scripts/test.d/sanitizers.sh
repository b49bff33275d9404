#!/usr/bin/env bash
# Builds and runs the C++ suites again under sanitizers; any report fails the run:
#   - every ctest suite under AddressSanitizer + UndefinedBehaviorSanitizer (leaks included);
#   - the concurrency-heavy suites (store, process/HTTP/DevTools client, browser manager, app and
#     bridge, faults) under ThreadSanitizer.
# Tests that drive Debian's Chromium run in the ASan build only: the browser itself is not ours.
set -euo pipefail
cd "$(dirname "$0")/../.."

base="${1:-build/test}"
jobs="$(nproc)"
# Unoptimised with line tables: half the compile time of -O1, and the reports keep exact lines.
common=(-G Ninja -DCMAKE_BUILD_TYPE=None "-DCMAKE_C_FLAGS=-O0 -g1" "-DCMAKE_CXX_FLAGS=-O0 -g1"
  -DPLUVARA_BENCH=OFF)
# The fake browser the tests drive is a prop; the plain build's serves all three builds.
if [ -x "$base/tests/browser/fake_browser" ]; then
  common+=("-DPLUVARA_FAKE_BROWSER=$(cd "$base/tests/browser" && pwd)/fake_browser")
fi

# Sanitized code runs several times slower; the fault suite's load test is shortened to match.
export PLUVARA_FAULT_SECONDS="${PLUVARA_FAULT_SECONDS:-10}"

status=0
# Reports go to files so that one from any process counts, also from helper programs and
# browsers-under-test whose exit status a test does not look at.
reports="$(mktemp -d)"
trap 'rm -rf "$reports"' EXIT
check_reports() {
  if compgen -G "$reports/*" >/dev/null; then
    echo "sanitizer reports:"
    cat "$reports"/*
    rm -f "$reports"/*
    status=1
  fi
}

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
asan="$base-asan"
cmake -S . -B "$asan" "${common[@]}" -DPLUVARA_SANITIZE=ON >/dev/null
cmake --build "$asan" --parallel "$jobs"
ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:strict_string_checks=1:check_initialization_order=1:log_path=$reports/asan" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan" \
  ctest --test-dir "$asan" --output-on-failure --timeout 900 -j "$jobs" || status=1
check_reports

echo "== ThreadSanitizer"
tsan="$base-tsan"
cmake -S . -B "$tsan" "${common[@]}" -DPLUVARA_TSAN=ON -DPLUVARA_GUI=OFF >/dev/null
cmake --build "$tsan" --parallel "$jobs" --target store_tests platform_process_test \
  browser_manager_test app_tests api_test fault_tests
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:log_path=$reports/tsan" \
  ctest --test-dir "$tsan" --output-on-failure --timeout 900 -j "$jobs" -L '^(store|browser|app|fault)$' \
  || status=1
check_reports

exit $status
