#!/usr/bin/env bash
# Usage: ac_text_outcomes_test.sh AC_TEXT_RESULTS FIXTURES SEEDS RECORD [--update]
# The text scan's outcome for a fixed set of files (the rows of the text
# fixture table and the fuzz seeds of the active-content scanner) at the read
# units 1, 7, 4032 and the default: the result, the number of log lines and a
# digest of their texts, compared line by line with the record kept in the
# tree. A change meant only for speed must leave every line as it is. A change
# meant to alter outcomes rewrites the record with --update; its commit names
# the lines that changed and why.
set -u
tool=$1
fixtures=$2
seeds=$3
record=$4
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/files"
# Fixture files are named by their text, so rows added to the table leave the
# names of the others as they are.
while IFS=$'\t' read -r want doc; do
  case $want in '#'* | '') continue ;; esac
  printf '%b' "$doc" >"$dir/doc"
  name=$(md5sum <"$dir/doc" | cut -c1-12)
  mv "$dir/doc" "$dir/files/fixture-$name.html"
done <"$fixtures"
cp "$seeds"/* "$dir/files/"
"$tool" "$dir/files" 2>/dev/null | sed "s|^$dir/files/||" >"$dir/now" || { echo "FAIL: $tool failed"; exit 1; }
if [ "${5:-}" = --update ]; then
  cp "$dir/now" "$record"
  echo "wrote $(wc -l <"$record") lines to $record"
  exit 0
fi
[ -s "$dir/now" ] || { echo "FAIL: no outcome recorded"; exit 1; }
# Files added since the record was written are not judged; every recorded
# line must still be there as it was.
awk 'NR == FNR { recorded[$1] = 1; next } ($1 in recorded)' "$record" "$dir/now" >"$dir/judged"
if ! diff -u "$record" "$dir/judged"; then
  echo "FAIL: text-scan outcomes differ from $record (lines - recorded, + now)"
  exit 1
fi
added=$(($(wc -l <"$dir/now") - $(wc -l <"$dir/judged")))
echo "$(wc -l <"$dir/judged") outcomes as recorded; $added lines of files the record does not hold"
