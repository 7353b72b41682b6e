#!/usr/bin/env bash
# Usage: only_exports.sh LIBRARY NAMES_FILE
# Fails when the library defines a dynamic symbol that NAMES_FILE does not list.
set -u
extra=$(comm -23 <(nm -D --defined-only "$1" | awk '{print $3}' | sort -u) <(grep -v '^$' "$2" | sort -u))
if [ -n "$extra" ]; then
  echo "defined but not listed:"
  echo "$extra"
  exit 1
fi
