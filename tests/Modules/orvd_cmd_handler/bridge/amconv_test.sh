#!/bin/sh
# amconv vm: the record and scan-cache lines of a document, a refused
# conversion, and a compressed-size limit past the signed 32-bit range.
set -u
amconv=$1
fixtures=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
expect_line() {
  grep -qxF -- "$2" "$1" || { echo "missing in $1: $2"; fail=1; }
}

"$amconv" vm vm-1 "$fixtures/AmSecurityConfig.full.xml" >"$work/out" 2>"$work/err"
[ $? -eq 0 ] || { echo "full document: non-zero exit"; cat "$work/err"; fail=1; }
for line in "uuid=vm-1" "n_am_config=2" "am_config.0.config_id=1" \
    "am_config.0.extlist_Process=EXE;DLL;SH" "am_config.0.scan_dir_list=/home/;/srv/" \
    "assignment.manual_scan_index=1" "assignment.schedule_scan_index=-1" \
    "sensor.filtering_rules_override=rule\\x0atwo\\x09tab" "kernel_exclusion_file=/etc/a;/etc/b" \
    "scancache.kind.0.policy=5" "scancache.kind.0.tenant=1201" "scancache.kind.1.policy=none" \
    "scancache.kind.3.policy=0" "scancache.policy.5.expiry=3600" \
    "scancache.policy.5.use_usn=1" "scancache.policy.5.includes=/home/*"; do
  expect_line "$work/out" "$line"
done
slots=$(sed -n 's/^assignment.realtime_scan_index=//p' "$work/out" | tr ',' '\n' | wc -l)
[ "$slots" -eq 168 ] || { echo "slot table has $slots entries"; fail=1; }

cat >"$work/noschedule.xml" <<'XML'
<AmSecurityConfig><AntiMalwares><AntiMalware id="1"/></AntiMalwares>
<AntiMalwareAssignments><AntiMalwareAssignment antiMalwareType="0" antiMalwareId="1"
 antiMalwareRealTimePriority="1" antiMalwareRealTimeScheduleId="4"/></AntiMalwareAssignments>
</AmSecurityConfig>
XML
"$amconv" vm vm-2 "$work/noschedule.xml" >"$work/out" 2>"$work/err"
[ $? -eq 1 ] || { echo "missing schedule: exit status not 1"; fail=1; }
grep -qF "get_hour_of_week() failed" "$work/err" || { echo "missing schedule: no message"; fail=1; }
[ -s "$work/out" ] && { echo "missing schedule: record printed"; fail=1; }

cat >"$work/large.xml" <<'XML'
<AmSecurityConfig><AntiMalwares><AntiMalware id="1" scanCompressedSmaller="4095"/></AntiMalwares>
<AntiMalwareAssignments><AntiMalwareAssignment antiMalwareType="1" antiMalwareId="1"/></AntiMalwareAssignments>
</AmSecurityConfig>
XML
"$amconv" vm vm-3 "$work/large.xml" >"$work/out" 2>"$work/err"
[ $? -eq 0 ] || { echo "large size: non-zero exit"; cat "$work/err"; fail=1; }
expect_line "$work/out" "am_config.0.extract_file_size=4293918720"

"$amconv" vm >/dev/null 2>&1
[ $? -eq 2 ] || { echo "usage: exit status not 2"; fail=1; }
exit $fail
