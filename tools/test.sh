#!/usr/bin/env bash
# Builds everything and runs every test: unit tests (also under AddressSanitizer
# with UBSan and under ThreadSanitizer), a short fuzz run, the account
# service's tests and the end-to-end tests of the real window.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

bash tools/install-deps.sh

failures=()
step() {
  local name="$1"; shift
  echo "=== $name"
  if "$@"; then echo "=== $name: passed"; else echo "=== $name: FAILED"; failures+=("$name"); fi
}

# The end-to-end tests run the account service on this port.
cmake -S . -B build-tests -G Ninja -DVANTREL_SERVICE_ORIGIN=http://127.0.0.1:8791 >/dev/null
cmake --build build-tests -j2
step "unit tests" ctest --test-dir build-tests --output-on-failure

for sanitizer in address thread; do
  cmake -S . -B "build-$sanitizer" -G Ninja -DVANTREL_SANITIZE="$sanitizer" -DCMAKE_BUILD_TYPE=Debug >/dev/null
  cmake --build "build-$sanitizer" -j2 --target vantrel_unit_tests
  step "unit tests under $sanitizer sanitizer" env TSAN_OPTIONS=halt_on_error=1 \
    "build-$sanitizer/tests/vantrel_unit_tests" --gtest_brief=1
done

step "fuzzing the callback request parser" env VANTREL_FUZZ_DIR="$root/build-tests/fuzz" bash tests/fuzz/run.sh 30

step "account service" /usr/bin/python3 -m pytest -q tools/account-service/tests

# A network namespace of its own keeps the fixed ports (9876, 8791) free of
# anything else running on this machine.
e2e=(/usr/bin/python3 -m pytest -q -W ignore::DeprecationWarning tests/e2e)
if unshare -n true 2>/dev/null; then
  step "end-to-end" unshare -n sh -c 'ip link set lo up && exec "$@"' sh "${e2e[@]}"
else
  step "end-to-end" "${e2e[@]}"
fi

if ((${#failures[@]})); then
  echo "Failed: ${failures[*]}"
  exit 1
fi
echo "All test suites passed."
