#!/usr/bin/env bash
# Builds the unit tests of the core libraries (base, event, log, tools, pack,
# distribution, net) with ThreadSanitizer and with AddressSanitizer, each in
# its own build folder (build-tsan, build-asan), and runs them with CTest.
# Any sanitizer report fails the test that made it, and so the script.
#
#   scripts/sanitize.sh                   both sanitizers, every core test
#   SANITIZERS=thread scripts/sanitize.sh one of them
#   SANITIZE_TESTS="distribution_test" scripts/sanitize.sh   some test programs
#   scripts/sanitize.sh -R Cancel         extra arguments go to ctest
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

SANITIZERS=(${SANITIZERS:-thread address})
TESTS=(${SANITIZE_TESTS:-base_test event_bus_test log_test tools_test
       pack_format_test pack_content_test pack_patch_format_test pack_patch_test
       distribution_test
       net_toolkit_test net_dial_test net_http_client_test net_jsonrpc_test net_service_test})

# A report ends the process with a failing exit code right away, so CTest
# marks the test failed; the report itself is in the test's output.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 exitcode=66"
export ASAN_OPTIONS="halt_on_error=1 detect_leaks=1 detect_stack_use_after_return=1 exitcode=66"
# Tests set their own XDG_*, SSL_CERT_* and DBUS_* variables.
unset SSL_CERT_FILE SSL_CERT_DIR DBUS_SESSION_BUS_ADDRESS

rc=0
for san in "${SANITIZERS[@]}"; do
  case "$san" in
    thread) dir=build-tsan ;;
    address) dir=build-asan ;;
    *) echo "unknown sanitizer: $san (thread or address)" >&2; exit 2 ;;
  esac
  flags="-fsanitize=$san -fno-omit-frame-pointer"
  # No interface toolkit: none of these tests uses it.
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
      -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=$san" \
      -DNUBRIX_BUILD_BENCH=OFF -DNUBRIX_BUILD_GUI=OFF >/dev/null
  fi
  echo "== $san: building ${TESTS[*]}"
  # The reference service runs beside the network tests.
  cmake --build "$dir" -- "${TESTS[@]}" nubrix-devservice
  # ThreadSanitizer needs the fixed address layout it was built for; newer
  # kernels randomise more of it than GCC 12's runtime accepts.
  run=()
  if [ "$san" = thread ]; then run=(setarch "$(uname -m)" -R); fi
  echo "== $san: running"
  # Test programs that were not built register as *_NOT_BUILT; the shell
  # integration tests run programs this script does not build.
  if ! "${run[@]}" ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" --timeout 600 \
         -E '_NOT_BUILT$|_integration$|^demo_scenario$' "$@"; then
    rc=1
  fi
done
exit $rc
