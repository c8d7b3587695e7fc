# Shared by scripts/demo.sh and scripts/try.sh (sourced, not run).

# build_with_progress <targets...>: builds them into $BUILD_DIR and prints
# every 25th step of the build ("[50/247] ...") instead of minutes of
# silence; a failed build prints its last lines and fails. BUILD_JOBS
# limits the parallel jobs (default: ninja's, one per core).
build_with_progress() {
  local log
  if [ -n "${BUILD_JOBS:-}" ]; then set -- "-j$BUILD_JOBS" "$@"; fi
  log=$(mktemp "${TMPDIR:-/tmp}/nubrix-build.XXXXXX")
  if BUILD_DIR=$BUILD_DIR ./scripts/build.sh "$@" 2>&1 | tee "$log" |
       awk '/^\[[0-9]+\/[0-9]+\]/ { split(substr($1, 2), n, "/");
              if (n[1] > 0 && (n[1] % 25 == 0 || n[1] == n[2])) { printf "   %s built\n", $1; fflush() } }'; then
    grep -q '^ninja: no work to do' "$log" && echo "   up to date"
    rm -f "$log"
  else
    tail -30 "$log"
    echo "the build failed; its output: $log" >&2
    return 1
  fi
}
