#!/bin/sh
# Stand-in for the editing engine, for tests. VB_TEST_ENGINE_MODE picks its
# behaviour; VB_TEST_ENGINE_RECORD names a file prefix where it records its
# arguments (".args", one a line), its process id (".pid") and the lines it
# reads on standard input (".stdin").
rec="${VB_TEST_ENGINE_RECORD:-/dev/null/none}"
for a in "$@"; do printf '%s\n' "$a"; done > "$rec.args" 2>/dev/null
echo $$ > "$rec.pid" 2>/dev/null
wait_for_stop() {
  while read -r line; do
    printf '%s\n' "$line" >> "$rec.stdin" 2>/dev/null
    [ "$line" = stop ] && return 0
  done
}
case "${VB_TEST_ENGINE_MODE:-normal}" in
  normal)
    echo "LISTEN ${VB_TEST_ENGINE_PORT:-40123}"
    echo "READY"
    wait_for_stop
    echo "STOPPED"
    ;;
  error)
    echo "LISTEN 40123"
    echo "STOPPED error: boom"
    wait_for_stop
    ;;
  ready_first)
    echo "READY"
    echo "LISTEN 40123"
    wait_for_stop
    ;;
  listen_zero)
    echo "LISTEN 0"
    echo "READY"
    wait_for_stop
    ;;
  ignores_stop)
    printf 'LISTEN 40123\r\nREADY\r\n'
    wait_for_stop
    # Still running after "stop", until the test ends it.
    exec sleep 120
    ;;
  exits)
    exit 0
    ;;
esac
