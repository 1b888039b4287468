# shellcheck shell=bash
# Sourced by the scripts that measure zel against a fresh zel-dev-server.
#
#   start_dev_server DIR [ARG...]   stops the one started before, starts
#                                   "$server" serve with its data in DIR (and
#                                   ARGs), waits until it listens, and sets
#                                   dev_pid, api and ZEL_API_KEY (exported)
#   stop_dev_server                 stops it; a cleanup trap calls this
#
# "$server" names the zel-dev-server program.
dev_pid=""

start_dev_server() {
  local dir=$1
  shift
  stop_dev_server
  "${server:?names the zel-dev-server program}" serve --data "$dir" "$@" >"$dir.out" 2>"$dir.log" &
  dev_pid=$!
  for _ in $(seq 200); do
    [ -s "$dir.out" ] && break
    kill -0 "$dev_pid" 2>/dev/null || { cat "$dir.log" >&2; exit 1; }
    sleep 0.05
  done
  # shellcheck disable=SC2034 # read by the scripts that source this one
  api=$(sed -n 's/^listening on //p' "$dir.out")
  [ -n "$api" ] || { echo "$(basename "$0"): zel-dev-server did not start" >&2; exit 1; }
  ZEL_API_KEY=$("$server" key create --data "$dir")
  export ZEL_API_KEY
}

stop_dev_server() {
  if [ -n "$dev_pid" ]; then
    kill "$dev_pid" 2>/dev/null || true
    wait "$dev_pid" 2>/dev/null || true
    dev_pid=""
  fi
}
