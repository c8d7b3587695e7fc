# Shared by scripts/demo.sh and scripts/bench-idle.sh (sourced, not run):
# the reference service on loopback and an agent in a private folder that
# talks to it and never touches the user's real settings or running agent.

# service_start <folder> [devservice flags...]: starts nubrix-devservice with
# its data in <folder>/service and sets SERVICE_PID, SERVICE (https base URL),
# ADMIN (admin API base URL) and SERVICE_CA.
service_start() {
  local dir=$1
  shift
  mkdir -p "$dir/service"
  "$BUILD_DIR/tools/devservice/nubrix-devservice" --data-dir "$dir/service" "$@" \
    >"$dir/service/stdout" 2>"$dir/service/stderr" &
  SERVICE_PID=$!
  local ready=""
  for _ in $(seq 200); do
    ready=$(grep '^READY ' "$dir/service/stdout" 2>/dev/null || true)
    [ -n "$ready" ] && break
    sleep 0.05
  done
  [ -n "$ready" ] || { echo "the reference service did not start" >&2; return 1; }
  SERVICE="https://127.0.0.1:$(sed -E 's/.*https=([0-9]+).*/\1/' <<<"$ready")"
  ADMIN="http://127.0.0.1:$(sed -E 's/.*admin=([0-9]+).*/\1/' <<<"$ready")"
  SERVICE_CA=$(sed -E 's/.*ca=([^ ]+).*/\1/' <<<"$ready")
}

# admin <method> <path> [json body]: one call of the service's admin API.
admin() {
  curl -sS --max-time 30 -X "$1" "$ADMIN$2" ${3:+-d "$3"}
}

# agent_prepare <folder> <binary>: copies the agent to <folder>/bin beside a
# "custom" branch configuration pointing at the service, and makes the
# user's folders under <folder>. Sets AGENT (the copy's path; a Windows
# agent keeps its .exe) and AGENT_ENV (env arguments that keep the agent
# inside <folder>). PLAY_BASE, when set, is where the play website's
# addresses point instead of the service's HTTPS side (try.sh gives the
# plain-HTTP address, which a browser opens without the test CA).
agent_prepare() {
  local dir=$1 binary=$2 play=${PLAY_BASE:-$SERVICE}
  mkdir -p "$dir"/{bin,home,config,data,cache,runtime}
  chmod 700 "$dir/runtime"
  AGENT="$dir/bin/nubrix-agent"
  if [[ "$binary" == *.exe ]]; then AGENT+=.exe; fi
  cp "$binary" "$AGENT"
  local ws=${SERVICE/#https/wss}
  cat >"$dir/bin/nubrix-agent.json" <<JSON
{
  "endpoints": {"auth-api": "$SERVICE/auth", "auth-api-failback": "$SERVICE/auth", "korvex-api": "$SERVICE/korvex"},
  "urls": {
    "play": "$play/accesspoint/?accesspoint=%s&reason=%s",
    "play-pid": "$play/accesspoint/?accesspoint=%s&pid=%d&reason=%s",
    "error": "$play/accesspoint/?error=%s",
    "korvex-click": "$SERVICE/?c=%s&k=%s",
    "korvex-image": "$SERVICE/%s"
  },
  "download-url": "$SERVICE/distr",
  "update-url": "$SERVICE/update",
  "metrics-url": "$ws/metrics?v=%s",
  "log-url": "$SERVICE/log-api"
}
JSON
  AGENT_ENV=(env -i "PATH=$PATH" "HOME=$dir/home" "XDG_CONFIG_HOME=$dir/config" "XDG_DATA_HOME=$dir/data"
             "XDG_CACHE_HOME=$dir/cache" "XDG_RUNTIME_DIR=$dir/runtime" "SSL_CERT_FILE=$SERVICE_CA"
             "SSL_CERT_DIR=$dir/cache" "DBUS_SESSION_BUS_ADDRESS=disabled:" "TZ=${TZ:-UTC}")
}

# wait_for <seconds> <command...>: runs the command every 0.1 s until it
# succeeds; fails after <seconds>.
wait_for() {
  local limit=$1
  shift
  local end=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.1
  done
}

# agent_linked: the agent holds its remote-control link to the service.
agent_linked() {
  admin GET /ws/sessions | grep -q '"path":"/ws"'
}
