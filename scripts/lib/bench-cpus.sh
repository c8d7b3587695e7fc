# Sourced first by every scripts/bench-*.sh. With BENCH_CPUS set (a list
# taskset takes, such as 12,13), the bench runs again pinned to those CPUs,
# the service, the agent and the peer alike, so that a run on a large
# machine measures what a two-core player gets; it says which it used.
if [[ -n ${BENCH_CPUS:-} && -z ${NUBRIX_BENCH_PINNED:-} ]]; then
  command -v taskset >/dev/null || { echo "BENCH_CPUS needs taskset (util-linux)"; exit 1; }
  export NUBRIX_BENCH_PINNED=$BENCH_CPUS
  exec taskset -c "$BENCH_CPUS" "$BASH" "$0" "$@"
fi
if [[ -n ${NUBRIX_BENCH_PINNED:-} ]]; then
  echo "pinned to CPUs ${NUBRIX_BENCH_PINNED} ($(taskset -pc $$ | sed 's/.*: //'))"
else
  echo "not pinned: all $(nproc) CPUs (set BENCH_CPUS, e.g. BENCH_CPUS=12,13, for two cores)"
fi
