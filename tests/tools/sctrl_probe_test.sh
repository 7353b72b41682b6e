#!/usr/bin/env bash
# sctrl_probe on files made here: a clean file, the test file quarantined
# and restored, an archive whose member is cleaned inside, one whose failed
# member clean stops the scan and quarantines it, a real-time scan with its
# verdict, the report to the bridge double, the top-N file, metrics and
# versions.
set -euo pipefail
probe=$1
ptn_tool=$2
ptn_source=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# The engine's process-wide tables stay allocated when the module stack
# unloads it, which the leak checker of a sanitizer build would report at exit.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"

# The test file is kept reversed and masked so that no copy lies in the tree.
python3 - "$dir" <<'PY'
import sys, zipfile
d = sys.argv[1]
masked = bytes.fromhex(
    "355734573b3e5a535659324b4c5a4b324c4a4d5649564b515e325b4d5e5b515e4b4c"
    "324d5e5c565a3b6228365c5c2836414f372b2a47454f432b444f5e5f3a4f3e502a47")
for name in ("test_file.com", "test2.com"):
    open(d + "/" + name, "wb").write(bytes(b ^ 0x1f for b in reversed(masked)))
open(d + "/clean.txt", "w").write("nothing here\n")
marker = bytes.fromhex("4b454c442d434c45414e41424c452d53414d504c452d376633613963")
with zipfile.ZipFile(d + "/pack.zip", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("ok.txt", "fine\n")
    z.writestr("dirty.txt", b"head " + marker + b" tail")
with zipfile.ZipFile(d + "/stop.zip", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("stubborn.bin", b"a STUBBORN-PROBE-MARK b")
    z.writestr("later.txt", "never reached\n")
PY
# The shipped records and one that cannot be cleaned, clean then quarantine.
mkdir -p "$dir/work/am"
{ cat "$ptn_source"
  printf 'sig\tProbe.Stubborn\tVirus\t0\t3\t2\t-\t*\t%s\n' "$(printf 'STUBBORN-PROBE-MARK' | od -An -tx1 | tr -d ' \n')"
} > "$dir/main.src"
"$ptn_tool" make "$dir/main.src" "$dir/work/am/kpf\$zrq.011" >/dev/null
cat > "$dir/config.json" <<'JSON'
{"global": {"maxFileScanSize": 100, "maxQuarantinedFileSizeBytes": 1000000, "maxQuarantinedSpaceMB": 10},
 "machines": [{"uuid": "0000-0000-0000", "profiles": [{"scan_mode": 3}],
   "manual_scan_index": 0, "schedule_scan_index": 0, "realtime_scan_index": 0}]}
JSON

fail() { echo "FAIL: $*" >&2; exit 1; }
has() { grep -qxF -- "$1" <<<"$out" || fail "missing line: $1"; }

out=$("$probe" "$dir/work" --args "audit_performance=1" --debug config "$dir/config.json" --pushed \
  scan "$dir/clean.txt" scan "$dir/test_file.com" scan "$dir/pack.zip" \
  scan "$dir/test2.com" --event 0x47D00C --profile 1 \
  topn "$dir/top.txt" metrics versions scan "$dir/stop.zip" 2>"$dir/log")
echo "$out"
has "start=1"
has "config.1.global.rc=0"
has "config.1.machine.0.rc=0"
has "scan.2.result_code=1"
has "scan.2.engine_scanned=1"
has "scan.3.result_code=2"
grep -q '^scan\.3\.detection\.0=KELD_Test_File type=2 kind=3 member=- ' <<<"$out" || fail "the detection"
grep -q '^scan\.3\.pattern_version=1\.011\.00$' <<<"$out" || fail "the pattern version"
grep -q '^scan\.3\.actions=2(0),0(0)$' <<<"$out" || fail "the test file quarantined"
qid=$(sed -n 's/^scan\.3\.quarantine=\([^,]*\),[1-9][0-9]*,0$/\1/p' <<<"$out")
[ -n "$qid" ] && [ "$qid" != "-" ] || fail "a quarantine id"
[ -e "$dir/test_file.com" ] && fail "the quarantined file is still there"
has "scan.4.result_code=2"
grep -q '^scan\.4\.actions=3(0),' <<<"$out" || fail "the member cleaned inside"
grep -q '^scan\.4\.detection\.0=KELD_Cleanable\.A type=2 kind=2 member=(dirty\.txt) actions=3(0)' <<<"$out" ||
  fail "the member's detection"
has "scan.5.action=3"
has "scan.5.verdict=2,0,1"
grep -q '^record\.0=.*"code":2,.*"path":"[^"]*/test2\.com","quarantine_id":"[^"]\+".*"name":"KELD_Test_File","type":2,"kind":3' <<<"$out" ||
  fail "the report"
grep -q '^topn\.[0-9]*= Name *= .*/test2\.com$' <<<"$out" || fail "the real-time scan in the top-N file"
grep -q '^metrics\.topn_scanned_files=.*test2\.com' <<<"$out" || fail "the top-N report in the metrics"
grep -q '^versions\.pattern\.0=Virus Pattern 1\.11\.0$' <<<"$out" || fail "the pattern versions"
# A failed member clean with clean then quarantine stops the scan; the
# whole archive is quarantined.
has "scan.9.result_code=2"
grep -q '^scan\.9\.actions=2(0),0(0)$' <<<"$out" || fail "the archive quarantined"
grep -q '^scan\.9\.detection\.0=Probe\.Stubborn type=2 kind=2 member=(stubborn\.bin) actions=3(-1)' <<<"$out" ||
  fail "the failed member clean"
[ -e "$dir/stop.zip" ] && fail "the quarantined archive is still there"

out=$("$probe" "$dir/work" config "$dir/config.json" --pushed restore "$qid" 2>>"$dir/log")
echo "$out"
has "restore.reply=0"
cmp -s "$dir/test_file.com" <(python3 -c "
import sys
m = bytes.fromhex('355734573b3e5a535659324b4c5a4b324c4a4d5649564b515e325b4d5e5b515e4b4c'
                  '324d5e5c565a3b6228365c5c2836414f372b2a47454f432b444f5e5f3a4f3e502a47')
sys.stdout.buffer.write(bytes(b ^ 0x1f for b in reversed(m)))") || fail "the restored file"
grep -q '\[SCAN\] ([0-9]*) time:(' "$dir/log" || fail "the timing line"
unzip -p "$dir/pack.zip" dirty.txt | grep -q CLEANABLE && fail "the member still holds the marker"
echo "sctrl_probe answers as expected"
