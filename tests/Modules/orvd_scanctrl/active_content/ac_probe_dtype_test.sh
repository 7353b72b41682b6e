#!/usr/bin/env bash
# Usage: ac_probe_dtype_test.sh AC_PROBE AC_SAMPLES
# The data-type re-classification through the probe: a table of small files
# with the engine's pair and an extension, the same answer at every read unit;
# the plug-in calls of the text check; a sparse file of 3 GiB.
set -u
probe=$1
samples=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failed=0
# utf16 le|be TEXT: the ASCII text widened to 16-bit units.
utf16() {
  local order=$1 text=$2 i c
  for ((i = 0; i < ${#text}; i++)); do
    c=${text:i:1}
    if [ "$order" = le ]; then printf '%s\0' "$c"; else printf '\0%s' "$c"; fi
  done
}
"$samples" "$dir" 7 1 || exit 1
js='var x = 1;\nfunction f(a, b) {\n  return a;\n}\n'
vbs='Dim x\nSub Foo\n  x = 1\nEnd Sub\n'
svg='<?xml version="1.0"?>\n<svg xmlns="http://www.w3.org/2000/svg"></svg>\n'
printf 'CAR 2.01 rest' >"$dir/sar"
printf 'CAR\0002.00 rest' >"$dir/sar_nul"
printf 'P\002\000kep' >"$dir/kep"
printf 'iTut sim' >"$dir/sim"
printf '\357\273\277<html><body>x</body></html>\n' >"$dir/bom_utf8"
{ printf '\377\376'; utf16 le "$(printf "$svg")"; } >"$dir/bom_le"
{ printf '\376\377'; utf16 be "$(printf "$js")"; } >"$dir/bom_be"
printf "$svg" >"$dir/svg"
printf '<?xml version="1.0"?>\n<xsl:stylesheet version="1.0"></xsl:stylesheet>\n' >"$dir/xsl"
printf '<?xml version="1.0"?>\n<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Strict//EN" "x.dtd">\n<html></html>\n' \
  >"$dir/xhtml"
printf '<html><head><HTA:APPLICATION ID="a"/></head><body></body></html>\n' >"$dir/hta"
printf '\n  <html>\n<body>hello</body>\n' >"$dir/html"
printf '<html:x>hello\n' >"$dir/html_colon"
printf '<htmlx>hello\n' >"$dir/html_letter"
printf '<html:x>hello</html:x>\n' >"$dir/html_colon_closed"
printf '<note>\n<to>Tove</to>\n</note> \n\n' >"$dir/root_closed"
printf '<note>\n<to>Tove</to>\n</other>\n' >"$dir/root_other"
printf 'a,b,c\n1,2,3\n4,5,6\n' >"$dir/csv_lf"
printf 'a,b,c\r\n1,2,3\r\n4,5,6\r\n' >"$dir/csv_crlf"
printf 'a;b\tc\n1;2\t3\n4;5\t6' >"$dir/csv_unterminated"
printf '"a,b",c\n1,2\n3,4\n' >"$dir/csv_quoted"
printf 'a,b,c\n' >"$dir/csv_one"
printf 'a,b\n1,2,3\n4,5,6\n' >"$dir/csv_ragged"
printf 'a,b,c\n1,2,3\n4,5' >"$dir/csv_short_last"
printf 'hello\007world\n' >"$dir/bell"
printf 'plain words\n' >"$dir/plain"
printf 'MZ\220\000\003\000binary' >"$dir/exe"
printf "$js" >"$dir/js"
printf "$vbs" >"$dir/vbs"

table=$(cat <<'T'
sar 18,-1 - -1,4
sar_nul 117,0 - -1,4
kep -2,0 - -1,7
sim 18,-1 - -1,8
bom_utf8 18,-1 - 28,1
bom_le 18,-1 - -1,12
bom_be 18,-1 - -1,1
svg 18,-1 - -1,12
xsl 28,-1 - -1,13
xhtml 18,-1 - -1,15
hta 18,-1 - -1,17
html 18,-1 - 28,1
html_colon 18,-1 - 28,-1
html_letter 18,-1 - 28,-1
html_colon_closed 18,-1 - -1,10
root_closed 28,-1 - -1,10
root_other 28,-1 - 28,-1
csv_lf 18,-1 - -1,16
csv_crlf 18,-1 - -1,16
csv_unterminated 18,-1 - -1,16
csv_quoted 18,-1 - -1,16
csv_one 18,-1 csv -1,16
csv_one 18,-1 CSV -1,16
csv_one 18,-1 - 28,-1
csv_ragged 18,-1 - 28,-1
csv_short_last 18,-1 - 28,-1
bell 28,-1 - -1,11
bell 18,-1 - -1,11
bell 28,-1 js -1,1
bell 28,-1 es -1,2
bell 117,0 - 117,0
plain -2,0 - 28,-1
plain 18,-1 JS -1,1
plain 18,-1 Es -1,2
plain 18,-1 Alf -1,5
plain 18,-1 oTf -1,6
plain 18,-1 SAP -1,9
plain 18,-1 sapC -1,9
plain 18,-1 txt 28,-1
exe 5,-1 com 5,-1
exe 5,-1 COM 5,-1
exe 5,-1 - -1,11
plain 5,-1 com 28,-1
exe 4003,0 Xap 4003,3
exe 4003,0 - 4003,0
js 18,-1 - -1,1
js 28,-1 - -1,1
vbs 18,-1 - -1,14
vbs 28,-1 - -1,14
message0.txt -2,0 txt 28,-1
message0.txt 117,0 TXT 28,-1
message0.txt 18,-1 txt 28,-1
message0.txt -2,0 - -2,0
broken0.txt -2,0 txt -2,0
T
)
for unit in "-u 1" "-u 7" ""; do
  while read -r file pair ext want; do
    xopt=()
    [ "$ext" != - ] && xopt=(-x "$ext")
    got=$("$probe" dtype -t "$pair" "${xopt[@]}" $unit "$dir/$file" 2>/dev/null)
    if [ "$got" != "dtype=$want" ]; then
      echo "FAIL: dtype -t $pair ${xopt[*]} $unit $file gave '$got', want 'dtype=$want'"
      failed=1
    fi
  done <<<"$table"
done

# The text check reads at most 4096 bytes, after a byte-order mark too.
head -c 10000 /dev/zero | tr '\0' 'a' >"$dir/long"
{ printf '\357\273\277'; cat "$dir/long"; } >"$dir/long_bom"
for case in "long 0" "long_bom 3"; do
  set -- $case
  calls=$("$probe" dtype -t 18,-1 -R "$dir/$1" 2>&1 >/dev/null | sed -n 3,4p | tr '\n' ' ')
  want="seek off=$2 whence=0 read len=$((4096 - $2)) got=$((4096 - $2)) "
  [ "$calls" = "$want" ] || { echo "FAIL: text check of $1 called '$calls', want '$want'"; failed=1; }
done
# A JS extension skips the text and script checks: one head read only.
reads=$("$probe" dtype -t 18,-1 -x JS -R "$dir/plain" 2>&1 >/dev/null | grep -c '^read ')
[ "$reads" = 1 ] || { echo "FAIL: JS extension read $reads times"; failed=1; }

# 3 GiB: the plug-in's 32-bit size is negative; a large file, not an empty one.
printf '<note>hello\n' >"$dir/big"
if truncate -s 3G "$dir/big" 2>/dev/null; then
  got=$("$probe" dtype -t 18,-1 "$dir/big" 2>&1)
  rc=$?
  if [ $rc != 0 ] || [ "$got" != "dtype=28,-1" ]; then
    echo "FAIL: 3 GiB file: rc=$rc '$got'"
    failed=1
  fi
fi
"$probe" dtype "$dir/plain" >/dev/null 2>&1; [ $? = 2 ] || { echo "FAIL: dtype without -t"; failed=1; }
"$probe" dtype -t 18 "$dir/plain" >/dev/null 2>&1; [ $? = 2 ] || { echo "FAIL: bad pair"; failed=1; }
exit $failed
