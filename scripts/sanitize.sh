#!/usr/bin/env bash
# Builds every Linux test program, and the programs they run (the agent, the
# reference service, nubrix-pack), with ThreadSanitizer and with
# AddressSanitizer (NUBRIX_SANITIZE), each in its own build folder
# (build-tsan, build-asan), and runs them with CTest. Any sanitizer report
# fails the test that made it, and so the script.
#
#   scripts/sanitize.sh                   both sanitizers, every test program
#   SANITIZERS=thread scripts/sanitize.sh one of them
#   SANITIZE_TESTS="distribution_test" scripts/sanitize.sh   some test programs
#   SANITIZE_JOBS=3                       build jobs (default 3)
#   scripts/sanitize.sh -R Cancel         extra arguments go to ctest
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

SANITIZERS=(${SANITIZERS:-thread address})
# Empty: everything the build makes.
TESTS=(${SANITIZE_TESTS:-})
JOBS=${SANITIZE_JOBS:-3}

# A report ends the process with a failing exit code right away, so CTest
# marks the test failed; the report itself is in the test's output.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 exitcode=66 suppressions=$PWD/scripts/tsan-suppressions.txt"
export ASAN_OPTIONS="halt_on_error=1 detect_leaks=1 detect_stack_use_after_return=1 exitcode=66"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan-suppressions.txt"
# The user interface tests draw off screen.
export QT_QPA_PLATFORM=offscreen
# Tests set their own XDG_*, SSL_CERT_* and DBUS_* variables.
unset SSL_CERT_FILE SSL_CERT_DIR DBUS_SESSION_BUS_ADDRESS

rc=0
for san in "${SANITIZERS[@]}"; do
  case "$san" in
    thread) dir=build-tsan ;;
    address) dir=build-asan ;;
    *) echo "unknown sanitizer: $san (thread or address)" >&2; exit 2 ;;
  esac
  if ! grep -qx "NUBRIX_SANITIZE:STRING=$san" "$dir/CMakeCache.txt" 2>/dev/null; then
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNUBRIX_SANITIZE="$san" \
      -DNUBRIX_DEBUG_LINES=ON -DNUBRIX_BUILD_BENCH=OFF >/dev/null
  fi
  echo "== $san: building ${TESTS[*]:-everything}"
  if [ ${#TESTS[@]} -gt 0 ]; then
    # The reference service and the publisher tool run beside the tests.
    cmake --build "$dir" -- -j"$JOBS" "${TESTS[@]}" nubrix-devservice nubrix-pack
  else
    cmake --build "$dir" -- -j"$JOBS"
  fi
  # ThreadSanitizer needs the fixed address layout it was built for; newer
  # kernels randomise more of it than GCC 12's runtime accepts.
  run=()
  if [ "$san" = thread ]; then run=(setarch "$(uname -m)" -R); fi
  echo "== $san: running"
  # Test programs that were not built register as *_NOT_BUILT; the shell
  # integration tests need the benchmarks' programs, which are not built.
  if ! "${run[@]}" ctest --test-dir "$dir" --output-on-failure -j "${SANITIZE_TEST_JOBS:-4}" --timeout 600 \
         -E '_NOT_BUILT$|_integration$|^demo_scenario$' "$@"; then
    rc=1
  fi
done
exit $rc
