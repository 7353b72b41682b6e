#!/usr/bin/env bash
# Usage: ac_text_outcomes_test.sh AC_TEXT_RESULTS FIXTURES SEEDS RECORD [--update | --accept-fork-trace]
# The text scan's outcome for a fixed set of files (the rows of the text
# fixture table and the fuzz seeds of the active-content scanner) at the read
# units 1, 7, 4032 and the default: the result, the number of log lines and a
# digest of their texts (log=), and the same over the lines that are not a
# fork's own trace (kept=, see ac_text_results), compared line by line with
# the record kept in the tree. A record line with log= is judged on every log
# line; one without it on the kept lines only: a change that reads a construct
# without a fork, or feeds a fork in other pieces, changed that file's fork
# trace and nothing else.
# A change meant only for speed must leave every judged field as it is; where
# it changes no more than fork trace lines, --accept-fork-trace drops log= from
# exactly those record lines (and fails on any other difference). A change
# meant to alter outcomes rewrites the record with --update; its commit names
# the lines that changed and why.
set -u
tool=$1
fixtures=$2
seeds=$3
record=$4
mode=${5:-}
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
[ -s "$dir/now" ] || { echo "FAIL: no outcome recorded"; exit 1; }
if [ "$mode" = --update ]; then
  cp "$dir/now" "$record"
  echo "wrote $(wc -l <"$record") lines to $record"
  exit 0
fi
# Files added since the record was written are not judged; every recorded
# line must still be there with each field it holds as it was. The record
# is read first: a record line and the line of now for its file and unit.
awk -v accept="$mode" -v out="$dir/accepted" '
  function field(line, name,   i, n, f) {
    n = split(line, f, " ")
    for (i = 3; i <= n; ++i) if (index(f[i], name "=") == 1) return substr(f[i], length(name) + 2)
    return ""
  }
  NR == FNR { key = $1 " " $2; order[++count] = key; recorded[key] = $0; next }
  { now[$1 " " $2] = $0 }
  END {
    bad = 0; traced = 0
    for (i = 1; i <= count; ++i) {
      key = order[i]; was = recorded[key]; line = now[key]
      if (line == "") { print "- " was; print "+ (no outcome)"; ++bad; continue }
      if (field(was, "result") != field(line, "result") || field(was, "kept") != field(line, "kept")) {
        print "- " was; print "+ " line; ++bad; print was >out; continue
      }
      logged = field(was, "log")
      if (logged != "" && logged != field(line, "log")) {
        if (accept == "--accept-fork-trace") {
          ++traced; split(was, f, " "); print f[1], f[2], f[3], "kept=" field(was, "kept") >out; continue
        }
        print "- " was; print "+ " line " (only fork trace lines differ)"; ++bad; continue
      }
      if (logged == "") ++traced
      print was >out
    }
    printf "%d recorded outcomes, %d of them judged without fork trace lines\n", count, traced
    exit bad > 0
  }' "$record" "$dir/now" || { echo "FAIL: text-scan outcomes differ from $record (- recorded, + now)"; exit 1; }
if [ "$mode" = --accept-fork-trace ]; then
  cp "$dir/accepted" "$record"
  echo "record rewritten: lines whose fork trace changed are judged without it"
fi
