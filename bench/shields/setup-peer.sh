#!/bin/sh
# Installs the benchmark peer (@ghostery/adblocker, pinned in package.json)
# from the npm registry into DEST, a folder of the build tree.
# usage: setup-peer.sh DEST
set -eu
dest=$1
src=$(dirname "$0")/../../../shared/data/filters/peer
mkdir -p "$dest"
cp "$src"/* "$dest"/
chmod u+w "$dest"/*
cd "$dest"
npm install --no-audit --no-fund
