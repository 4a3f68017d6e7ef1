#!/bin/sh
# A TLS peer on loopback for tests that cannot make one themselves (the
# Windows tests under wine): throwaway certificates made with the host's
# openssl program, and `openssl s_server` on an ephemeral port of
# 127.0.0.1 that sends each line it receives back reversed, a second one
# that writes what it receives to a file, a third that echoes like the
# first and a fourth that writes like the second, both requiring a client
# certificate of the CA.
#   openssl_peer.sh start DIR   makes DIR/{ca,rogue-ca,server}.pem, RSA
#                               certificates with their keys
#                               DIR/rsa-{server,client,rogue-client}.{pem,key}
#                               (signed by the CA, the last by the rogue CA),
#                               starts the servers, writes their ports to
#                               DIR/port (the echo), DIR/sink-port (the sink,
#                               which writes to DIR/sink.out),
#                               DIR/verify-port (the echo that verifies) and
#                               DIR/verify-sink-port (the sink that verifies,
#                               which writes to DIR/verify-sink.out)
#   openssl_peer.sh stop DIR    ends the servers started in DIR
set -eu
action=$1
dir=$2

stop() {
  for pid in pid sink-pid sink-stdin-pid verify-pid verify-sink-pid; do
    if [ -f "$dir/$pid" ]; then
      kill "$(cat "$dir/$pid")" 2>/dev/null || true
      rm -f "$dir/$pid"
    fi
  done
}

# Waits (at most ten seconds) for the server of pid file $1 to print its
# ACCEPT line into $2, then writes its port to $3.
port_of() {
  tries=0
  while ! grep -q '^ACCEPT' "$2" 2>/dev/null; do
    tries=$((tries + 1))
    if [ $tries -gt 100 ] || ! kill -0 "$(cat "$1")" 2>/dev/null; then
      echo "openssl s_server did not start" >&2
      stop
      exit 1
    fi
    sleep 0.1
  done
  sed -n 's/^ACCEPT .*:\([0-9][0-9]*\)$/\1/p' "$2" | head -n 1 > "$3"
}

if [ "$action" = stop ]; then
  stop
  exit 0
fi

stop
rm -rf "$dir"
mkdir -p "$dir"
cd "$dir"
newkey="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
ca_ext="-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign"
printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=digitalSignature,keyEncipherment" \
  "extendedKeyUsage=serverAuth,clientAuth" "subjectAltName=DNS:localhost,IP:127.0.0.1" > leaf.ext
for ca in ca rogue-ca; do
  # shellcheck disable=SC2086
  openssl req -x509 $newkey -keyout "$ca.key" -out "$ca.pem" -days 2 -subj "/CN=test $ca" \
    $ca_ext 2>/dev/null
done
# shellcheck disable=SC2086
openssl req $newkey -keyout server.key -out server.csr -subj /CN=localhost 2>/dev/null
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
  -extfile leaf.ext -out server.pem 2>/dev/null
# RSA leaves, for TLS implementations that present RSA keys only.
for leaf in rsa-server:ca:localhost rsa-client:ca:test-client rsa-rogue-client:rogue-ca:rogue; do
  name=${leaf%%:*}
  rest=${leaf#*:}
  signer=${rest%%:*}
  openssl req -newkey rsa:2048 -nodes -keyout "$name.key" -out "$name.csr" \
    -subj "/CN=${rest#*:}" 2>/dev/null
  openssl x509 -req -in "$name.csr" -CA "$signer.pem" -CAkey "$signer.key" -CAcreateserial \
    -days 2 -extfile leaf.ext -out "$name.pem" 2>/dev/null
done

# Port 0: the system picks a free port, which s_server prints.
openssl s_server -rev -accept 127.0.0.1:0 -cert server.pem -key server.key \
  -cert_chain ca.pem > server.out 2> server.err < /dev/null &
echo $! > pid
port_of pid server.out port
echo "openssl s_server (echo) listens on 127.0.0.1:$(cat port)"

# The sink reads its standard input too: a fifo kept open by a writer that
# never writes (ended by stop, or after an hour).
mkfifo sink.in
sleep 3600 > sink.in 2> /dev/null < /dev/null &
echo $! > sink-stdin-pid
openssl s_server -accept 127.0.0.1:0 -cert server.pem -key server.key -cert_chain ca.pem \
  > sink.out 2> sink.err < sink.in &
echo $! > sink-pid
port_of sink-pid sink.out sink-port
echo "openssl s_server (sink) listens on 127.0.0.1:$(cat sink-port)"

openssl s_server -rev -accept 127.0.0.1:0 -cert server.pem -key server.key -cert_chain ca.pem \
  -Verify 1 -CAfile ca.pem -verify_return_error > verify.out 2> verify.err < /dev/null &
echo $! > verify-pid
port_of verify-pid verify.out verify-port
echo "openssl s_server (echo, verifying clients) listens on 127.0.0.1:$(cat verify-port)"

openssl s_server -accept 127.0.0.1:0 -cert server.pem -key server.key -cert_chain ca.pem \
  -Verify 1 -CAfile ca.pem -verify_return_error > verify-sink.out 2> verify-sink.err < sink.in &
echo $! > verify-sink-pid
port_of verify-sink-pid verify-sink.out verify-sink-port
echo "openssl s_server (sink, verifying clients) listens on 127.0.0.1:$(cat verify-sink-port)"
