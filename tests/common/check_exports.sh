#!/usr/bin/env bash
# Usage: check_exports.sh LIBRARY NAMES_FILE [data]
# Fails when a name of NAMES_FILE is not a defined dynamic symbol of LIBRARY
# (a defined global symbol when LIBRARY is a static archive); with "data",
# each must also be a data symbol (initialised or zeroed).
set -u
lib=$1
names=$2
kind=${3:-any}
if [[ $lib == *.a ]]; then
  defined=$(nm --defined-only "$lib" 2>/dev/null | awk 'NF == 3 && $2 ~ /^[TDRBV]$/ {print $3}')
elif [ "$kind" = data ]; then
  defined=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[BDbdGgSs]$/ {print $3}')
else
  defined=$(nm -D --defined-only "$lib" | awk '{print $3}')
fi
missing=0
while read -r name; do
  [ -z "$name" ] && continue
  if ! grep -qx -- "$name" <<<"$defined"; then
    echo "not exported unmangled${kind:+ ($kind)}: $name"
    missing=1
  fi
done <"$names"
exit $missing
