#!/usr/bin/env bash
# Usage: ac_probe_test.sh AC_PROBE AC_SAMPLES
# The probe's answers on generated samples and small edge-case files, the same
# at every read unit; its exit codes; one read of at most 6 bytes for gifarjar.
set -u
probe=$1
samples=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failed=0
check() {  # expected-output command...
  local want=$1
  shift
  local got
  got=$("$@" 2>/dev/null)
  if [ "$got" != "$want" ]; then
    echo "FAIL: $* gave '$got', want '$want'"
    failed=1
  fi
}
"$samples" "$dir" 7 3 || exit 1
printf '\xff\xfeh\0i\0' >"$dir/bom.txt"
printf '<< /JS /Name >> << /JS (x) >>' >"$dir/second.pdf"
printf '<< /JSX (no) >>' >"$dir/name.pdf"
printf '<< /#4aS <616c> >>' >"$dir/hex.pdf"
for unit in "-u 1" "-u 7" ""; do
  for i in 0 1 2; do
    check "id=1" "$probe" gifar $unit "$dir/gifar$i.gif"
    check "none" "$probe" gifar $unit "$dir/plain$i.gif"
    check "id=1" "$probe" gifarjar $unit "$dir/gifjar$i.jar"
    check "none" "$probe" gifarjar $unit "$dir/plain$i.jar"
  done
  check "encoding=1 sniffed=1" "$probe" enc $unit "$dir/bom.txt"
  check "id=1" "$probe" pdf $unit "$dir/second.pdf"
  check "none" "$probe" pdf $unit "$dir/name.pdf"
  check "id=1" "$probe" pdf $unit "$dir/hex.pdf"
  check "none" "$probe" pdf -l 5 $unit "$dir/second.pdf"
done
reads=$("$probe" gifarjar -R "$dir/gifjar0.jar" 2>&1 >/dev/null | grep -c '^read ')
first=$("$probe" gifarjar -R "$dir/gifjar0.jar" 2>&1 >/dev/null | grep '^read ')
if [ "$reads" != 1 ] || [ "$first" != "read len=6 got=6" ]; then
  echo "FAIL: gifarjar -R read $reads times: $first"
  failed=1
fi
"$probe" text "$dir/bom.txt" >/dev/null 2>&1; [ $? = 2 ] || { echo "FAIL: text mode is not built yet"; failed=1; }
"$probe" pdf "$dir/missing.pdf" >/dev/null 2>&1; [ $? = 1 ] || { echo "FAIL: missing file"; failed=1; }
"$probe" pdf >/dev/null 2>&1; [ $? = 2 ] || { echo "FAIL: usage"; failed=1; }
"$probe" pdf -e 9 "$dir/hex.pdf" >/dev/null 2>&1; [ $? = 2 ] || { echo "FAIL: bad encoding"; failed=1; }
exit $failed
