#!/usr/bin/env bash
# Usage: ac_probe_bridge_test.sh AC_PROBE AC_SAMPLES
# Scan control's content check through the probe's bridge mode: the answer
# line for each kind of data type, the scans each runs (the first read after
# every rewind, from -R), the re-classification before the scan, the
# 1024-byte bound, and the usage errors.
set -u
probe=$1
samples=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failed=0
"$samples" "$dir" 7 1 || exit 1
# check WANT_LINE WANT_PASSES ARGS...: the answer line and the scans.
check() {
  local want=$1 passes=$2
  shift 2
  local got calls
  got=$("$probe" bridge -R "$@" 2>"$dir/calls")
  calls=$(awk '/^seek off=0/ {r = 1; next} r && /^read len=/ {sub(/^read len=/, ""); sub(/ .*/, ""); printf "%s%s", s, $0; s = ","; r = 0}' "$dir/calls")
  if [ "$got" != "$want" ] || [ "$calls" != "$passes" ]; then
    echo "FAIL: bridge $* gave '$got' [$calls], want '$want' [$passes]"
    failed=1
  fi
}
printf '<p onclick="go()">hi</p>\n' >"$dir/page.html"
printf 'just some words\n' >"$dir/plain.txt"
printf 'j\0u\0s\0t\0 \0s\0o\0m\0e\0 \0w\0o\0r\0d\0s\0' >"$dir/wide.txt"
# "<!--" byte by byte, then an event handler in 16-bit units.
{ printf '<!--'; printf ' <p onclick="go()">hello world</p> and some plain words' | sed 's/./&\x00/g'; } >"$dir/wide.html"
printf '%%PDF-1.4\n<< /JS (app.alert(1)) >>\n' >"$dir/doc.pdf"
printf 'var n = 0;\nfunction f() { document.write(1); n++; }\nwindow.onload = f;\n' >"$dir/script.txt"
printf 'Dim s\nSet s = CreateObject("WScript.Shell")\nMsgBox "hi"\nEnd Sub\n' >"$dir/macro.txt"
{ head -c 1016 /dev/zero | tr '\0' x; printf '<script>alert(1)</script>'; } >"$dir/inside.bin"
{ head -c 1017 /dev/zero | tr '\0' x; printf '<script>alert(1)</script>'; } >"$dir/past.bin"

html='code=12 name=QV_ACTIVE_CONTENT_JAVASCRIPT_HTML type=12 kind=8'
check "dtype=28,1 $html" 128,4032 -t 28,1 -f 0x04 "$dir/page.html"
check "dtype=18,0 $html" 128,4032 -t 18,0 -f 0x04 "$dir/page.html"
for s in 10 12 13 15 16 17; do
  check "dtype=-1,$s $html" 128,4032 -t -1,$s -f 0x04 "$dir/page.html"
done
check "dtype=28,1 code=0" 128,4032 -t 28,1 -f 0x04 "$dir/plain.txt"
check "dtype=18,0 code=0" 128,4032,4032 -t 18,0 -f 0x04 "$dir/wide.txt"
check "dtype=18,0 $html" 128,4032,4032 -t 18,0 -f 0x04 "$dir/wide.html"
check "dtype=-1,1 code=12 name=QV_ACTIVE_CONTENT_JAVASCRIPT_FILE type=12 kind=8" "" -t -1,1 -f 0x04 "$dir/page.html"
check "dtype=4002,0 code=12 name=QV_ACTIVE_CONTENT_SCRIPT_JPEG type=12 kind=8" 4032 -t 4002,0 -f 0x04 "$dir/page.html"
check "dtype=6005,0 code=12 name=QV_ACTIVE_CONTENT_GIFAR type=12 kind=8" 4032 -t 6005,0 -f 0x04 "$dir/gifar0.gif"
check "dtype=6005,0 code=12 name=QV_ACTIVE_CONTENT_SCRIPT_GIF type=12 kind=8" 4032,4032 -t 6005,0 -f 0x04 "$dir/page.html"
check "dtype=4049,0 code=12 name=QV_ACTIVE_CONTENT_GIFAR type=12 kind=8" 6 -t 4049,0 -f 0x04 "$dir/gifjar0.jar"
check "dtype=4049,0 code=12 name=QV_ACTIVE_CONTENT_SCRIPT_GIF type=12 kind=8" 6,4032 -t 4049,0 -f 0x04 "$dir/page.html"
check "dtype=6015,0 code=12 name=QV_ACTIVE_CONTENT_SCRIPT_PDF type=12 kind=8" 4032 -t 6015,0 -f 0x04 "$dir/doc.pdf"
check "dtype=6015,0 code=0" 4032 -t 6015,0 -f 0x04 "$dir/page.html"
script='code=12 name=QV_ACTIVE_CONTENT_SCRIPT type=12 kind=8'
for pair in -2,-2 -1,14 -1,11 3,0 7,2 34,0; do
  check "dtype=$pair $script" 1024 -t $pair -f 0x04 "$dir/page.html"
done
check "dtype=-2,-2 $script" 1024 -t -2,-2 -f 0x04 "$dir/inside.bin"
check "dtype=-2,-2 code=0" 1024 -t -2,-2 -f 0x04 "$dir/past.bin"
# Without bit 2 nothing is scanned; without -t the engine types the content.
check "dtype=28,1 code=0" "" -t 28,1 -f 0 "$dir/page.html"
check "dtype=6015,0 code=12 name=QV_ACTIVE_CONTENT_SCRIPT_PDF type=12 kind=8" 65536,4032 -f 0x04 "$dir/doc.pdf"
# Re-classification first: a script typed as text is a JavaScript file and
# is not read again; a VBScript source gets the bounded scan.
check "dtype=-1,1 code=12 name=QV_ACTIVE_CONTENT_JAVASCRIPT_FILE type=12 kind=8" 128,4096,4032 -t 18,0 -f 0x84 "$dir/script.txt"
check "dtype=-1,1 code=12 name=QV_ACTIVE_CONTENT_JAVASCRIPT_FILE type=12 kind=8" 128 -t 18,0 -x js -f 0x84 "$dir/plain.txt"
check "dtype=-1,14 code=0" 128,4096,4032,1024 -t 18,0 -f 0x84 "$dir/macro.txt"
check "dtype=-1,1 code=0" 128,4096,4032 -t 18,0 -f 0x80 "$dir/script.txt"

for bad in "-f" "-f x" "-t 1" ; do
  "$probe" bridge $bad "$dir/page.html" >/dev/null 2>&1
  [ $? = 2 ] || { echo "FAIL: bridge $bad is not a usage error"; failed=1; }
done
"$probe" bridge -t 28,1 "$dir/missing" >/dev/null 2>&1
[ $? = 1 ] || { echo "FAIL: a missing file does not exit 1"; failed=1; }
exit $failed
