# Sourced by the end-to-end scripts that run the agent's programs against
# the reference service: a work folder removed on exit, an environment of
# their own, and the service started on loopback.
#
#   source tests/devservice/integration_env.sh
#   integration_setup <work-name> <program>...   # WORK, the environment
#   start_devservice <distr-folder>              # DEV_PID, HTTPS, ADMIN, A, SSL_CERT_FILE
#
# A script that runs a program in the background keeps its pid in
# AGENT_PID; the clean-up kills it.

fail() { echo "FAIL: $*"; exit 1; }
step() { echo "--- $*"; }

integration_cleanup() {
  [[ -n $AGENT_PID ]] && kill -9 "$AGENT_PID" 2>/dev/null || true
  [[ -n $DEV_PID ]] && kill "$DEV_PID" 2>/dev/null && wait "$DEV_PID" 2>/dev/null || true
  mountpoint -q "$WORK/small" 2>/dev/null && umount "$WORK/small" || true
  rm -rf "$WORK"
}

integration_setup() {
  local name=$1 b
  shift
  for b in "$@"; do
    [[ -x $b ]] || { echo "missing $b (build it first)"; exit 1; }
  done
  WORK=$(mktemp -d "/tmp/$name.XXXXXX")
  DEV_PID=
  AGENT_PID=
  trap integration_cleanup EXIT
  # Everything the programs may read from the environment is ours.
  export HOME=$WORK/home XDG_CONFIG_HOME=$WORK/home/.config XDG_DATA_HOME=$WORK/home/.local/share
  export XDG_CACHE_HOME=$WORK/home/.cache XDG_RUNTIME_DIR=$WORK/run DBUS_SESSION_BUS_ADDRESS=disabled:
  export SSL_CERT_DIR=$WORK/no-certs NO_PROXY=127.0.0.1,localhost no_proxy=127.0.0.1,localhost
  unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$SSL_CERT_DIR"
}

start_devservice() {  # <distr-folder>
  "$DEV" --distr "$1" --data-dir "$WORK/dev" > "$WORK/dev.out" 2>"$WORK/dev.err" &
  DEV_PID=$!
  for _ in $(seq 600); do grep -q '^READY' "$WORK/dev.out" 2>/dev/null && break; sleep 0.1; done
  READY=$(grep '^READY' "$WORK/dev.out") || fail "devservice did not start: $(cat "$WORK/dev.err")"
  HTTPS=$(sed -E 's/.*https=([0-9]+).*/\1/' <<<"$READY")
  ADMIN=$(sed -E 's/.*admin=([0-9]+).*/\1/' <<<"$READY")
  SSL_CERT_FILE=$(sed -E 's/.*ca=([^ ]+).*/\1/' <<<"$READY")
  export SSL_CERT_FILE
  A=http://127.0.0.1:$ADMIN
}
