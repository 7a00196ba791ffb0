#!/usr/bin/env bash
# Checks of run-in-desktop itself: exit status, isolation from the machine,
# parallel runs, clean-up after normal ends and after being terminated, and a
# clear report when a daemon cannot start.
set -uo pipefail
runner="$(cd "$(dirname "$0")" && pwd)/run-in-desktop"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
check() {  # DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then echo "ok   - $what"; else echo "FAIL - $what"; failures=$((failures + 1)); fi
}

hosts_before=$(sha256sum /etc/hosts /etc/ssl/certs/ca-certificates.crt)

"$runner" sh -c 'exit 7'
check "CMD's exit status is passed on" [ $? -eq 7 ]

"$runner" sh -c 'echo "$VB_TEST_DESKTOP_DIR" >"$1"; sleep 987654321 & exit 0' sh "$scratch/dir"
check "the run's directory is removed" [ ! -e "$(cat "$scratch/dir")" ]
check "nothing started inside survives" bash -c '! pgrep -f "sleep 98765432[1]" >/dev/null'
check "the machine's hosts file and CA bundle are untouched" \
  [ "$hosts_before" = "$(sha256sum /etc/hosts /etc/ssl/certs/ca-certificates.crt)" ]

# Two desktops side by side: both own port 443 and display :0, each with its
# own certificate authority.
probe='curl -sS -o /dev/null -w "%{http_code}" "https://$VB_SERVICE_HOST/" && sha256sum <"$VB_TEST_CA" && sleep 0.5'
"$runner" sh -c "$probe" >"$scratch/a" 2>&1 &
a=$!
"$runner" sh -c "$probe" >"$scratch/b" 2>&1 &
b=$!
wait $a; ra=$?
wait $b; rb=$?
check "two runs side by side both work" [ "$ra$rb" = 00 ]
check "each run has its own CA" [ "$(cat "$scratch/a")" != "$(cat "$scratch/b")" ]

check "no outside address is reachable" "$runner" sh -c '! curl -s -m 3 http://192.0.2.1/ && ! ip route | grep -q default'
check "names resolve for GLib too" "$runner" \
  /usr/bin/python3 -c 'from gi.repository import Gio; r = Gio.Resolver.get_default(); assert r.lookup_by_name("mail." + __import__("os").environ["VB_SERVICE_HOST"], None)[0].to_string() == "127.0.0.1"'

VB_TEST_EXTRA_HOSTS="example.org" "$runner" sh -c 'curl -s -o /dev/null -w "%{http_code}" https://example.org/' >"$scratch/extra"
check "extra host names are served with a valid certificate" [ "$(cat "$scratch/extra")" = 200 ]

VB_TEST_NO_KEYRING=1 VB_TEST_NO_NOTIFICATIONS=1 VB_TEST_NO_TRAY=1 "$runner" \
  gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus -m org.freedesktop.DBus.ListNames >"$scratch/names"
check "services can be left out" bash -c '! grep -qE "secrets|Notifications|StatusNotifierWatcher" "$1"' sh "$scratch/names"
"$runner" gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus -m org.freedesktop.DBus.ListNames >"$scratch/names"
check "and are there by default" bash -c '[ $(grep -oE "secrets|Notifications|StatusNotifierWatcher" "$1" | wc -l) = 3 ]' sh "$scratch/names"

VB_TEST_SCREEN=bogus "$runner" true 2>"$scratch/err"
rc=$?
check "a daemon that cannot start gives status 125" [ $rc -eq 125 ]
check "and names itself with its log" grep -q "xvfb exited at start-up" "$scratch/err"

mkdir -p "$scratch/bin"
printf '#!/bin/sh\necho "no entropy today" >&2\nexit 1\n' >"$scratch/bin/openssl"
chmod +x "$scratch/bin/openssl"
PATH="$scratch/bin:$PATH" "$runner" true 2>"$scratch/err"
rc=$?
check "certificates that cannot be made give status 125" [ $rc -eq 125 ]
check "and the report shows openssl's own words" grep -q "no entropy today" "$scratch/err"

# Terminating the runner ends the whole desktop and removes its directory.
"$runner" sh -c 'echo "$VB_TEST_DESKTOP_DIR" >"$1"; exec sleep 987654322' sh "$scratch/dir2" &
r=$!
for _ in $(seq 100); do [ -s "$scratch/dir2" ] && break; sleep 0.05; done
kill -TERM $r
wait $r
check "a terminated runner leaves no process" bash -c '! pgrep -f "sleep 98765432[2]" >/dev/null'
check "nor its directory" [ ! -e "$(cat "$scratch/dir2")" ]

[ "$failures" -eq 0 ]
