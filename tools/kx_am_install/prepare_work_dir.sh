#!/usr/bin/env bash
# Lays out a fresh work directory for kx_am in an installation:
#   prepare_work_dir.sh WORK_DIR MAPPING [INI_LINE...]
# WORK_DIR gets the encrypted feature-set mapping MAPPING as
# "feature_set_mapping.cfg" and a "kx_am.ini" made of the INI_LINE arguments
# (one per line; none gives an empty file). Logs, dumps and the pid and
# state files of an earlier run are removed, other files are left alone.
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 WORK_DIR MAPPING [INI_LINE...]" >&2
  exit 2
fi
work_dir=$1
mapping=$2
shift 2
if [ ! -f "$mapping" ]; then
  echo "$0: no mapping file $mapping" >&2
  exit 1
fi
mkdir -p -- "$work_dir"
rm -f -- "$work_dir/kx_am.pid" "$work_dir/kx_am.shm" "$work_dir/modules.dmp" \
  "$work_dir"/kx_am.log "$work_dir"/kx_am-[0-9][0-9].log \
  "$work_dir/kx_am.cleanup.record" "$work_dir/kx_am.init.record"
cp -- "$mapping" "$work_dir/feature_set_mapping.cfg"
: > "$work_dir/kx_am.ini"
for line in "$@"; do
  printf '%s\n' "$line" >> "$work_dir/kx_am.ini"
done
