#!/usr/bin/env bash
# Installs the scan benchmark's peer, Debian's clamav-daemon and clamdscan,
# when they are missing:   tools/bench/peers/install_clamav.sh
# Never run by the build or scripts/test; tests/bench/scan_throughput.sh
# calls it with --peer. While apt-get runs, a /usr/sbin/policy-rc.d refuses
# every service start, so neither the daemon nor the database updater starts
# (it is written only when none exists and removed afterwards, also when the
# install fails). No database is fetched: the benchmark writes its own.
set -euo pipefail
packages=(clamav-daemon clamdscan)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ] && command -v clamd >/dev/null && command -v clamdscan >/dev/null; then
  echo "== clamav-daemon and clamdscan are installed"
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "$0: installing ${missing[*]} needs root" >&2
  exit 1
fi

guard=/usr/sbin/policy-rc.d
ours=0
remove_guard() { if [ "$ours" -eq 1 ]; then rm -f -- "$guard"; fi; }
trap remove_guard EXIT
if [ ! -e "$guard" ] && [ ! -L "$guard" ]; then
  # 101: action forbidden by policy, for every service and every action.
  (umask 022 && set -o noclobber && printf '#!/bin/sh\nexit 101\n' >"$guard")
  ours=1
  chmod 0755 -- "$guard"
fi
echo "== installing ${missing[*]} (no service is started)"
export DEBIAN_FRONTEND=noninteractive
apt-get install -y --no-install-recommends "${missing[@]}"
echo "== installed ${missing[*]}"
