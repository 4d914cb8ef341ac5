#!/usr/bin/env bash
# The record server of the tests: a PostgreSQL cluster of their own in a
# temporary folder, reachable only through its unix socket (no TCP), with
# password authentication. CTest runs "start" before and "stop" after the
# tests that need it.
#   pg_server.sh start STATE_FILE   writes the socket folder into STATE_FILE
#   pg_server.sh stop STATE_FILE    stops the server and removes its folder
#   pg_server.sh pause|resume STATE_FILE   stops or starts it, keeping its data
#                                   (a test's server that goes away and comes back)
set -euo pipefail
cmd="$1"
state="$2"
# The password of the test role; the tests hand it over in PGPASSWORD.
password="varo-test-secret"

find_bin() {
  local name="$1"
  if command -v "$name" >/dev/null 2>&1; then command -v "$name"; return; fi
  local found
  found=$(ls -d /usr/lib/postgresql/*/bin/"$name" 2>/dev/null | sort -V | tail -n 1 || true)
  if [ -n "$found" ]; then echo "$found"; return; fi
  echo "pg_server.sh: $name not found on PATH nor under /usr/lib/postgresql/*/bin (install postgresql)" >&2
  exit 1
}

# PostgreSQL refuses to run as root: then the server runs as the postgres
# account (or nobody), in a folder that account owns.
as=()
if [ "$(id -u)" -eq 0 ]; then
  user=postgres
  id -u "$user" >/dev/null 2>&1 || user=nobody
  as=(runuser -u "$user" --)
fi

case "$cmd" in
  start)
    initdb=$(find_bin initdb)
    pg_ctl=$(find_bin pg_ctl)
    if [ -f "$state" ]; then "$0" stop "$state" || true; fi
    dir=$(mktemp -d /tmp/varo-pg-XXXXXX)
    printf '%s\n' "$password" > "$dir/pw"
    [ ${#as[@]} -gt 0 ] && chown -R "$user" "$dir"
    "${as[@]}" "$initdb" -D "$dir/data" -U varo --pwfile="$dir/pw" --auth=scram-sha-256 -E UTF8 --no-locale >"$dir/initdb.log" 2>&1 || {
      cat "$dir/initdb.log" >&2; exit 1; }
    rm -f "$dir/pw"
    cat >> "$dir/data/postgresql.conf" <<CONF
listen_addresses = ''
unix_socket_directories = '$dir'
fsync = off
max_connections = 40
CONF
    "${as[@]}" "$pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 start >/dev/null || { cat "$dir/server.log" >&2; exit 1; }
    echo "$dir" > "$state"
    echo "record server on unix socket in $dir"
    ;;
  stop)
    [ -f "$state" ] || exit 0
    dir=$(cat "$state")
    pg_ctl=$(find_bin pg_ctl)
    "${as[@]}" "$pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null 2>&1 || true
    rm -rf "$dir"
    rm -f "$state"
    ;;
  pause|resume)
    dir=$(cat "$state")
    pg_ctl=$(find_bin pg_ctl)
    if [ "$cmd" = pause ]; then
      "${as[@]}" "$pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null
    else
      "${as[@]}" "$pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 start >/dev/null
    fi
    ;;
  *)
    echo "usage: $0 start|stop|pause|resume STATE_FILE" >&2
    exit 2
    ;;
esac
