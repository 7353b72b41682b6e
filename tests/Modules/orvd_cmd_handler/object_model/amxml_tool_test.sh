#!/usr/bin/env bash
# Drives amxml_tool as a person would: fresh prints, round trips of fixtures,
# refused documents and usage errors.
set -u
tool=$1
dir=$2
fwprobe=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

expect_status() {  # expected-status description command...
  local want=$1 what=$2
  shift 2
  "$@" >"$work/out" 2>"$work/err"
  local got=$?
  [ "$got" -eq "$want" ] || fail "$what: exit $got, wanted $want ($(cat "$work/err"))"
}

# The fresh VM document: its 22 children in order, and with --flag every
# attribute at its default.
expect_status 0 "print-fresh" "$tool" print-fresh AmSecurityConfig
children=$(grep -o '<[A-Za-z][A-Za-z]*' "$work/out" | tr -d '<' | tr '\n' ' ')
want="AmSecurityConfig Schedules AntiMalwareAssignments AntiMalwares ScanFileLists ScanFileExtLists ScanDirectoryLists ScanCachePolicyAssignment ScanCachePolicys KeldRuleSetting QuorvaneSetting BehaviorMonitoringSetting CmdLineExceptions FileHashSetting SoraqXScanSetting KernelExclusionHiddenSetting SensorDataSetting AppControl ProtectionLoss AMCertExclusion AMExclusionCerts AmsiExclusion ProcessMemoryScanSetting UMHSetting HyperSensitiveModeSetting "
[ "$children" = "$want" ] || fail "print-fresh children: $children"
grep -q '=' "$work/out" && fail "print-fresh without --flag printed an attribute"
expect_status 0 "print-fresh --flag" "$tool" print-fresh AmSecurityConfig --flag
grep -q '<ProcessMemoryScanSetting manualProcessMemoryScanEnabled="false" realtimeProcessMemoryScanEnabled="false" processMemoryScanDeferTimeInSecond="-1" keldProcessMemoryScanTimeoutInSecond="-1" processMemoryScanScanIntervalInMilliSecond="-1" processMemoryScanQueueSize="-1"/>' "$work/out" ||
  fail "print-fresh --flag defaults"
grep -q '<AmSecurityConfig tenantId="0" asyncFeedbackEnabled="false" xdrWaveFieldsEnabledLevel="0" processChainInfoSizeThresholdInKb="0" queryDomainAccountEnabled="false">' "$work/out" ||
  fail "print-fresh --flag root attributes"

# Every root of the global, status, request and event documents prints fresh,
# non-zero defaults included.
for root in AmGlobalConfig AntiMalwareSetting AmStatus KxvaStatus AmScanStatus Request ScanSettings \
  AmObject AntiMalwareEvent AntiMalwareVandrelEvent ApplicationControlEvent IntegrityMonitoringEvent \
  AntiMalwareEvents AntiMalwareVandrelEvents ApplicationControlEvents IntegrityMonitoringEvents; do
  expect_status 0 "print-fresh $root --flag" "$tool" print-fresh "$root" --flag
done
"$tool" print-fresh AmGlobalConfig --flag >"$work/global.xml"
for default in 'lumiSweepServerCheckTimes="1"' 'enableDeleteActionBackup="true"' 'threadPoolMode="0"'; do
  grep -q "$default" "$work/global.xml" || fail "fresh AmGlobalConfig lacks $default"
done
"$tool" print-fresh AntiMalwareVandrelEvent --flag >"$work/bm.xml"
[ "$(grep -o '="-1"' "$work/bm.xml" | wc -l)" -eq 4 ] || fail "AntiMalwareVandrelEvent -1 defaults"
grep -q '^<AntiMalwareVandrelEvent eventId="0" recordTime="0" amConfigId="0" malwareName=""' "$work/bm.xml" ||
  fail "event attributes start with the base's"

# Round trips are stable and keep UTF-8 text as UTF-8.
for fixture in "$dir"/fixtures/*.xml; do
  element=$(basename "$fixture" | cut -d. -f1)
  expect_status 0 "roundtrip $element" "$tool" roundtrip "$element" "$fixture"
  cp "$work/out" "$work/first.xml"
  expect_status 0 "second roundtrip $element" "$tool" roundtrip "$element" "$work/first.xml"
  cmp -s "$work/out" "$work/first.xml" || fail "roundtrip of $element is not stable"
done
"$tool" roundtrip AmSecurityConfig "$dir/fixtures/AmSecurityConfig.full.xml" >"$work/vm.xml"
grep -q "$(printf 'M\xc3\xbcller &amp; S\xc3\xb6hne')" "$work/vm.xml" || fail "non-ASCII text not printed as UTF-8"
grep -q 'filteringRulesOverride="rule&#10;two&#9;tab"' "$work/vm.xml" || fail "control characters not escaped"

# The framework reads the thread-pool mode back from the stored form, which is
# this class's own print.
for mode in 1 2; do
  printf '<AmGlobalConfig agentGUID="g" threadPoolMode=" %s "><PluvSetting lumiSweepEnabled="true"/></AmGlobalConfig>' \
    "$mode" >"$work/mode.xml"
  "$tool" roundtrip AmGlobalConfig "$work/mode.xml" >"$work/amgblcfg.xml" || fail "roundtrip mode $mode"
  grep -q "threadPoolMode=\"$mode\"" "$work/amgblcfg.xml" || fail "stored mode $mode"
  "$fwprobe" poolmode --config "$(cat "$work/amgblcfg.xml")" >"$work/probe" ||
    fail "fwprobe poolmode failed"
  grep -qx "mode=$mode" "$work/probe" || fail "fwprobe read mode $(cat "$work/probe") for $mode"
done

# parse-dump: every attribute with value and marks.
expect_status 0 "parse-dump" "$tool" parse-dump AmSecurityConfig "$dir/fixtures/AmSecurityConfig.full.xml"
grep -qx 'AmSecurityConfig@tenantId int32 "1201" present=1 parsed=1' "$work/out" || fail "parse-dump tenantId"
grep -qx 'AmSecurityConfig/AntiMalwares/AntiMalware\[1\]@detectionLevel int32 "-1" present=0 parsed=0' "$work/out" ||
  fail "parse-dump unparsed level"
grep -qx 'AmSecurityConfig/SensorDataSetting@filteringRulesOverride text "rule\\x0atwo\\x09tab" present=1 parsed=1' "$work/out" ||
  fail "parse-dump text value"

# Refused documents: exit 1, the reason on stderr.
printf '<AmSecurityConfig><AntiMalwares></AmSecurityConfig>' >"$work/malformed.xml"
printf '<AmGlobalConfig/>' >"$work/wrong_root.xml"
printf '<!DOCTYPE AmSecurityConfig [<!ENTITY x "y">]><AmSecurityConfig/>' >"$work/doctype.xml"
printf '<AmSecurityConfig tenantId="1<2"/>' >"$work/raw_lt.xml"
printf '<AmSecurityConfig><SensorDataSetting filteringRulesOverride="a & b"/></AmSecurityConfig>' >"$work/bare_amp.xml"
printf '<AmSecurityConfig><SensorDataSetting filteringRulesOverride="&x;"/></AmSecurityConfig>' >"$work/entity.xml"
printf '<AmSecurityConfig><SensorDataSetting filteringRulesOverride="&#xFFFE;"/></AmSecurityConfig>' >"$work/bad_ref.xml"
# Past the bounds: more than 16 MiB, more than 65536 elements.
{ printf '<AmSecurityConfig tenantId="1">'; head -c 16777216 /dev/zero | tr '\0' ' '; printf '</AmSecurityConfig>'; } >"$work/big.xml"
{ printf '<AmSecurityConfig><AntiMalwares>'; for _ in $(seq 65536); do printf '<AntiMalware/>'; done
  printf '</AntiMalwares></AmSecurityConfig>'; } >"$work/many.xml"
for bad in malformed wrong_root doctype raw_lt bare_amp entity bad_ref big many; do
  expect_status 1 "refused $bad" "$tool" roundtrip AmSecurityConfig "$work/$bad.xml"
  [ -s "$work/out" ] && fail "refused $bad printed a document"
  grep -q 'refused' "$work/err" || fail "refused $bad gave no reason"
done
grep -q 'AmGlobalConfig' <("$tool" parse-dump AmSecurityConfig "$work/wrong_root.xml" 2>&1) ||
  fail "wrong root reason names the root"
for bad in raw_lt:"invalid token) at line 1, column 30" bare_amp:"invalid token" entity:"undefined entity" \
  doctype:"DOCTYPE not allowed" \
  big:"document too large" many:"more than 65536 elements"; do
  grep -q "${bad#*:}" <("$tool" roundtrip AmSecurityConfig "$work/${bad%%:*}.xml" 2>&1) ||
    fail "reason for ${bad%%:*}: $("$tool" roundtrip AmSecurityConfig "$work/${bad%%:*}.xml" 2>&1)"
done
# One element less than the bound still parses; so do comments and processing
# instructions wherever XML allows them.
{ printf '<AmSecurityConfig><AntiMalwares>'; for _ in $(seq 65534); do printf '<AntiMalware/>'; done
  printf '</AntiMalwares></AmSecurityConfig>'; } >"$work/bound.xml"
expect_status 0 "65536 elements" "$tool" roundtrip AmSecurityConfig "$work/bound.xml"
printf '<?xml version="1.0" encoding="UTF-8"?><!-- c --><?agent x?><AmSecurityConfig tenantId="3"><?pi inside?><!-- c --><SensorDataSetting/></AmSecurityConfig><?after?>\n' >"$work/pi.xml"
expect_status 0 "processing instructions" "$tool" roundtrip AmSecurityConfig "$work/pi.xml"
grep -q '^<AmSecurityConfig tenantId="3">' "$work/out" || fail "processing instructions: $(cat "$work/out")"

# Every class prints a well-formed document whatever its texts hold: U+FFFE,
# U+FFFF and a C0 control are left out, the rest is kept and round-trips.
probe=$(printf 'a\xef\xbf\xbeb\xef\xbf\xbfc\x01d')
mkdir "$work/text"
for element in $("$tool" elements); do
  "$tool" print-text "$element" "$probe" >"$work/text/$element.xml" || fail "print-text $element"
  grep -q "$(printf '\xef\xbf[\xbe\xbf]')" "$work/text/$element.xml" && fail "$element printed U+FFFE or U+FFFF"
  grep -q "$(printf '\x01')" "$work/text/$element.xml" && fail "$element printed a C0 control"
  expect_status 0 "roundtrip of print-text $element" "$tool" roundtrip "$element" "$work/text/$element.xml"
  cmp -s "$work/out" "$work/text/$element.xml" || fail "print-text $element does not round-trip"
done
grep -q 'malwareName="abcd"' "$work/text/AntiMalwareEvent.xml" || fail "print-text kept no text"
xmllint --noout "$work"/text/*.xml || fail "xmllint refuses a print"
python3 -c 'import sys, xml.etree.ElementTree as E
for path in sys.argv[1:]: E.parse(path)' "$work"/text/*.xml || fail "ElementTree refuses a print"
expect_status 1 "missing file" "$tool" roundtrip AmSecurityConfig "$work/none.xml"

# Usage errors.
expect_status 2 "no arguments" "$tool"
expect_status 2 "unknown command" "$tool" frobnicate AmSecurityConfig
expect_status 2 "unknown element" "$tool" print-fresh NoSuchElement
expect_status 2 "bad option" "$tool" print-fresh AmSecurityConfig --flags
expect_status 2 "missing file argument" "$tool" roundtrip AmSecurityConfig

if [ "$failures" -ne 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "amxml_tool: all checks passed"
