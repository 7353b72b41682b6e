#!/usr/bin/env bash
# Installs the pinned peer tokenizers (package-lock.json) into a build tree:
#   tools/bench/peers/install.sh BUILD_DIR
# Never run by the build; ac_scan_bench finds them in BUILD_DIR/bench_peers.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dest="$1/bench_peers"
mkdir -p "$dest"
cp "$here/package.json" "$here/package-lock.json" "$here/parse5_tokenize.mjs" "$dest/"
cd "$dest"
npm ci --ignore-scripts --no-audit --no-fund
