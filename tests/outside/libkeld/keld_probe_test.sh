#!/usr/bin/env bash
# keld_probe against the shipped pattern: the test file gives one time-1 line
# with a detection of major type "Test_Virus"; a clean file gives status 0;
# "patterns" names the shipped file and its version.
set -euo pipefail
probe=$1
pattern=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
pattern_dir=$(dirname "$pattern")

# The test file is kept reversed and masked so that no copy lies in the tree.
python3 - "$dir/test_file.com" <<'PY'
import sys
masked = bytes.fromhex(
    "355734573b3e5a535659324b4c5a4b324c4a4d5649564b515e325b4d5e5b515e4b4c"
    "324d5e5c565a3b6228365c5c2836414f372b2a47454f432b444f5e5f3a4f3e502a47")
open(sys.argv[1], "wb").write(bytes(b ^ 0x1f for b in reversed(masked)))
PY
printf 'nothing here\n' > "$dir/clean.txt"

fail() { echo "FAIL: $*" >&2; exit 1; }

out=$("$probe" scan -p "$pattern_dir" "$dir/test_file.com")
echo "$out"
[ "$(grep -c '^time=1 ' <<<"$out")" -eq 1 ] || fail "one time-1 line expected"
grep -q '^time=1 layer=0 action=-1 status=[1-9][0-9]* .* node=global:KELD_Test_File:Test_Virus$' <<<"$out" ||
  fail "the test file's detection"

out=$("$probe" scan -p "$pattern_dir" "$dir/clean.txt")
echo "$out"
grep -q '^time=1 layer=0 action=-1 status=0 type=18,0 names=.*clean.txt$' <<<"$out" || fail "clean file"

out=$("$probe" scan -p "$pattern_dir" -s lists=1 -s "udf=$(sha1sum "$dir/clean.txt" | cut -c1-40),Mine,4" "$dir/clean.txt")
echo "$out"
grep -q 'status=1 .* node=udf:Mine:action=4:sha1=' <<<"$out" || fail "custom-list entry"

out=$("$probe" patterns -p "$pattern_dir")
echo "$out"
grep -qF "$(basename "$pattern") version=101000 (1.010.00) records=2" <<<"$out" || fail "patterns"
grep -q '^major Test_Virus ' <<<"$out" || fail "major types"

"$probe" version | grep -Eq '^version [0-9]+\.([1-9]|[1-9][0-9])\.[0-9]+\.[0-9]+$' || fail "version"
if "$probe" scan -p "$dir" "$dir/clean.txt" 2>/dev/null; then fail "no main pattern must fail"; fi
echo PASS
