#!/usr/bin/env bash
# Lays out a fresh work directory for kx_am in an installation:
#   prepare_work_dir.sh [--scan FROM_DIR] WORK_DIR MAPPING [INI_LINE...]
# WORK_DIR gets the encrypted feature-set mapping MAPPING as
# "feature_set_mapping.cfg" and a "kx_am.ini" made of the INI_LINE arguments
# (one per line; none gives an empty file). Logs, dumps and the pid and
# state files of an earlier run are removed, other files are left alone.
# Refuses (status 1) while the pid file names a running kx_am.
# With --scan, FROM_DIR (an installation's work dir) gives the main pattern
# file and "engines.xml", and the directories scan control works in are made
# 0700: "ezapi/tmp" and "ezapi/hospital" in WORK_DIR and
# "guests/0000-0000-0000/quarantined" beside it. That writes into WORK_DIR's
# parent, so give a WORK_DIR inside a scratch tree of your own (W/am).
set -euo pipefail
usage() {
  echo "usage: $0 [--scan FROM_DIR] WORK_DIR MAPPING [INI_LINE...]" >&2
  exit 2
}
scan_from=""
if [ "${1:-}" = --scan ]; then
  [ $# -ge 2 ] || usage
  scan_from=$2
  shift 2
fi
[ $# -ge 2 ] || usage
work_dir=$1
mapping=$2
shift 2
if [ ! -f "$mapping" ]; then
  echo "$0: no mapping file $mapping" >&2
  exit 1
fi
# Removing the pid and state files of a running daemon would let the next
# start run a second one beside it.
if [ -f "$work_dir/kx_am.pid" ]; then
  pid=$(head -c 32 -- "$work_dir/kx_am.pid" | tr -cd '0-9' || true)
  if [ -n "$pid" ] && [ "$pid" -gt 0 ] && [ -r "/proc/$pid/cmdline" ]; then
    program=$( (tr '\0' '\n' < "/proc/$pid/cmdline" | head -n 1) 2>/dev/null || true)
    if [ "$(basename -- "${program:-none}")" = kx_am ]; then
      echo "$0: kx_am (pid $pid) is running with $work_dir/kx_am.pid; stop it first" >&2
      exit 1
    fi
  fi
fi
mkdir -p -- "$work_dir"
rm -f -- "$work_dir/kx_am.pid" "$work_dir/kx_am.shm" "$work_dir/modules.dmp" \
  "$work_dir"/kx_am.log "$work_dir"/kx_am-[0-9][0-9].log \
  "$work_dir/kx_am.cleanup.record" "$work_dir/kx_am.init.record"
cp -- "$mapping" "$work_dir/feature_set_mapping.cfg"
if [ -n "$scan_from" ]; then
  shopt -s nullglob
  patterns=("$scan_from"/'kpf$zrq.'[0-9][0-9][0-9])
  shopt -u nullglob
  if [ ${#patterns[@]} -eq 0 ] || [ ! -f "$scan_from/engines.xml" ]; then
    echo "$0: $scan_from holds no main pattern file or no engines.xml" >&2
    exit 1
  fi
  cp -- "${patterns[@]}" "$scan_from/engines.xml" "$work_dir/"
  guests="$work_dir/../guests"
  for dir in "$work_dir/ezapi" "$work_dir/ezapi/tmp" "$work_dir/ezapi/hospital" \
    "$guests" "$guests/0000-0000-0000" "$guests/0000-0000-0000/quarantined"; do
    mkdir -p -- "$dir"
    chmod 0700 -- "$dir"
  done
fi
: > "$work_dir/kx_am.ini"
for line in "$@"; do
  printf '%s\n' "$line" >> "$work_dir/kx_am.ini"
done
