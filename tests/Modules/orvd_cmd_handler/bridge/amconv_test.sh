#!/bin/sh
# amconv vm: the record and scan-cache lines of a document, a refused
# conversion, and a compressed-size limit past the signed 32-bit range.
# amconv global: the record, the bridge state and the list files of a
# document, no secret value in any output, and an unchanged second run.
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

mkdir "$work/global"
cat >"$work/global/g.xml" <<'XML'
<AmGlobalConfig agentHardenPassword="SECRET-harden" databaseKey="SECRET-db" zqbServerKey="SECRET-zs"
 zqbDeviceKey="SECRET-zd" zqbHardcodeDeviceKey="" kxmProxyIDForGlobal="2" vorraProxyIDForGlobal="7"
 timeoutKxamCommandChannel="120" cpuUsage="EL" agentVersion="20.0.0.877">
<PluvSetting lumiSweepEnabled="true" lumiSweepServers="a.example,b.example," lumiSweepProxyIDForGlobal="1"/>
<ProxyConfigurations>
<ProxyConfiguration id="1" host="proxy.one" port="3128" option="1" user="pu" password="SECRET-p1"/>
<ProxyConfiguration id="2" host="proxy.two" port="8080" option="4"/>
</ProxyConfigurations>
<ScanCacheSettings maxEntriesAM="500" maxEntriesAMRT="600" maxEntriesIM="700"/>
<SuspiciousObjects>
<SuspiciousObject id="1" ruleName="so-rule" filterCRC="a1b2" sha1="00112233445566778899aabbccddeeff00112233" detectedAction="3" sourceType="0" expireTime="99"/>
<SuspiciousObject id="2" ruleName="udf-rule" sourceType="3" detectedAction="9"/>
</SuspiciousObjects>
<Features><Feature name="AM" state="1"/><Feature name="IM" state="1"/></Features>
</AmGlobalConfig>
XML
(cd "$work/global" && "$amconv" global g.xml) >"$work/out" 2>"$work/err"
[ $? -eq 0 ] || { echo "global: non-zero exit"; cat "$work/err"; fail=1; }
for line in "pluv_enable=1" "n_pluv_server=2" "pluv_servers.1=b.example" "proxy_addr=proxy.one" \
    "proxy_auth_pass.set=1" "proxy_auth_pass.length=9" "database_key.length=9" \
    "zqb_hardcode_device_key.set=1" "zqb_hardcode_device_key.length=0" \
    "kxm_proxy.enable=1" "kxm_proxy.option=4" "kxm_proxy.auth_enable=0" \
    "kxm_proxy.auth_pass.set=0" "vorra_proxy.enable=0" "features=0x0022" \
    "agent_version=20.0.0.877" "cpu_usage_level=3" "changed=1" "state.cpuLabel=EL" \
    "state.orvd_ipc_conn_timeout=120" "state.scancache.im=700" "state.scancache.am=500" \
    "state.scancache.am_rt=600" "file.TailorwardListQHW.dat.count=1" \
    "file.TailorwardListQHW.dat.0.filter_crc=0x0000a1b2" "file.TailorwardListQHW.dat.0.action=2" \
    "file.TailorwardListQHW.dat.0.sha1=00112233445566778899aabbccddeeff00112233" \
    "file.TailorwardListUDF.dat.0.source_type=3" "file.TailorwardListUDF.dat.0.action=255" \
    "file.TailorwardListUDF.dat.0.rule_name=udf-rule" "file.TailorwardListQHW.tmp=absent"; do
  expect_line "$work/out" "$line"
done
grep -qF "ERROR convert_global_config() invalid proxy setting" "$work/err" ||
  { echo "global: missing proxy not logged"; fail=1; }
grep -l SECRET "$work/out" "$work/err" && { echo "global: a secret value was printed"; fail=1; }
(cd "$work/global" && "$amconv" global g.xml) >"$work/out" 2>"$work/err"
expect_line "$work/out" "changed=0"
expect_line "$work/out" "file.TailorwardListUDF.dat.count=1"

"$amconv" vm >/dev/null 2>&1
[ $? -eq 2 ] || { echo "usage: exit status not 2"; fail=1; }
exit $fail
