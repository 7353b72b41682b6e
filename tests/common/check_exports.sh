#!/usr/bin/env bash
# Usage: check_exports.sh LIBRARY NAMES_FILE
# Fails when a name of NAMES_FILE is not a defined dynamic symbol of LIBRARY
# (a defined global symbol when LIBRARY is a static archive).
set -u
lib=$1
names=$2
if [[ $lib == *.a ]]; then
  defined=$(nm --defined-only "$lib" 2>/dev/null | awk 'NF == 3 && $2 ~ /^[TDRBV]$/ {print $3}')
else
  defined=$(nm -D --defined-only "$lib" | awk '{print $3}')
fi
missing=0
while read -r name; do
  [ -z "$name" ] && continue
  if ! grep -qx -- "$name" <<<"$defined"; then
    echo "not exported unmangled: $name"
    missing=1
  fi
done <"$names"
exit $missing
