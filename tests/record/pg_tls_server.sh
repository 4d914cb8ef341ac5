#!/usr/bin/env bash
# The record server of the TLS tests: pg_server.sh's cluster, also listening
# on 127.0.0.1 (a free port, loopback only) where it takes TLS connections
# only, with a server certificate from a certificate authority made here.
#   pg_tls_server.sh start STATE_FILE   as pg_server.sh, and in the folder it
#                                       names: port, tls/ca.crt (the CA that
#                                       signed the server's certificate) and
#                                       tls/wrong-ca.crt (another CA of the
#                                       same name, which signed nothing)
#   pg_tls_server.sh stop STATE_FILE
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cmd="$1"
state="$2"

# ca NAME: a self-signed authority NAME.crt with its key NAME.key.
ca() {
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 3 \
    -subj "/CN=Varo test record CA" -keyout "$1.key" -out "$1.crt" 2>/dev/null
}

case "$cmd" in
  start)
    bash "$here/pg_server.sh" start "$state" >/dev/null
    dir=$(cat "$state")
    owner=$(stat -c %U "$dir/data")
    tls="$dir/tls"
    mkdir -p "$tls"
    (
      cd "$tls"
      ca ca
      ca wrong-ca
      rm wrong-ca.key
      # The name a station checks with sslmode=verify-full is the host it
      # dialled: the address, and localhost beside it.
      openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=127.0.0.1" \
        -keyout server.key -out server.csr 2>/dev/null
      printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\n' >server.ext
      openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 3 \
        -extfile server.ext -out server.crt 2>/dev/null
      rm ca.key server.csr
    )
    chown -R "$owner" "$tls"
    chmod 600 "$tls/server.key"
    # Over TCP the server takes TLS only; the unix socket stays for the
    # tests' own administration.
    cat >"$dir/data/pg_hba.conf" <<HBA
local all all scram-sha-256
hostssl all all 127.0.0.1/32 scram-sha-256
HBA
    cat >>"$dir/data/postgresql.conf" <<CONF
ssl = on
ssl_cert_file = '$tls/server.crt'
ssl_key_file = '$tls/server.key'
listen_addresses = '127.0.0.1'
CONF
    # A port another program takes between the choice and the start makes
    # the start fail: then another port.
    bash "$here/pg_server.sh" pause "$state"
    for attempt in 1 2 3 4 5 6 7 8; do
      port=$((20000 + RANDOM % 30000))
      echo "port = $port" >>"$dir/data/postgresql.conf"
      if bash "$here/pg_server.sh" resume "$state" 2>/dev/null; then
        echo "$port" >"$dir/port"
        echo "record server with TLS on 127.0.0.1:$port, its CA in $tls/ca.crt"
        exit 0
      fi
      echo "pg_tls_server.sh: port $port was taken (attempt $attempt)" >&2
    done
    tail -n 20 "$dir/server.log" >&2
    exit 1
    ;;
  stop)
    bash "$here/pg_server.sh" stop "$state"
    ;;
  *)
    echo "usage: $0 start|stop STATE_FILE" >&2
    exit 2
    ;;
esac
