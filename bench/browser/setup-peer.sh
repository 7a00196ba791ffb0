#!/bin/sh
# Installs the benchmark's peer, GNOME Web (Debian's epiphany-browser, a
# desktop browser on the same web engine), from the distribution. Only this
# benchmark uses it; the program and its tests never do.
# usage: setup-peer.sh   (as root)
set -eu
if command -v epiphany >/dev/null 2>&1 || command -v epiphany-browser >/dev/null 2>&1; then
  exit 0
fi
export DEBIAN_FRONTEND=noninteractive
apt-get install -y --no-install-recommends epiphany-browser
