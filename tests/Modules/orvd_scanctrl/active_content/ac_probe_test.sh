#!/usr/bin/env bash
# Usage: ac_probe_test.sh AC_PROBE AC_SAMPLES HTML_FIXTURES
# The probe's answers on generated samples, small edge-case files and the
# text fixture table, the same at every read unit; the fork log lines; its
# exit codes; one read of at most 6 bytes for gifarjar.
set -u
probe=$1
samples=$2
fixtures=$3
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
# The fixture table through the text and bin scans.
n=0
while IFS=$'\t' read -r want doc; do
  case $want in '#'* | '') continue ;; esac
  n=$((n + 1))
  printf '%b' "$doc" >"$dir/fixture$n.html"
  [ "$want" = none ] || want="id=$want"
  for unit in "-u 1" "-u 7" "-u 4032" ""; do
    check "$want" "$probe" text $unit "$dir/fixture$n.html"
  done
  check "$want" "$probe" bin "$dir/fixture$n.html"
done <"$fixtures"
[ "$n" -gt 50 ] || { echo "FAIL: only $n fixtures read"; failed=1; }

# Each decoder hands its output to a sub-context that reads it in the
# encoding it was written in: percent-escapes in a style sheet's url(),
# character references, base64 and references in style declarations, in
# 8-bit and UTF-16 documents alike.
while IFS=$'\t' read -r want doc; do
  printf '%s' "$doc" >"$dir/handoff.html"
  iconv -f UTF-8 -t UTF-16LE "$dir/handoff.html" >"$dir/handoff_le.html"
  iconv -f UTF-8 -t UTF-16BE "$dir/handoff.html" >"$dir/handoff_be.html"
  for unit in "-u 1" "-u 7" "-u 4032" ""; do
    check "$want" "$probe" text $unit "$dir/handoff.html"
    check "$want" "$probe" text -e 1 $unit "$dir/handoff_le.html"
    check "$want" "$probe" text -e 2 $unit "$dir/handoff_be.html"
  done
done <<'TABLE'
id=21	<style>a{background:url(javascript:alert(1))}</style>
id=21	<style>a{background:url("%6aavascript:alert(1)")}</style>
id=1	<style>a{background:url(data:text/html,%3cscript%3e)}</style>
none	<style>a{background:url(x.png)}</style>
id=21	<p style="background:url(&#106;avascript:alert(1))">
id=21	<a href="&#106;ava&#x73;cript:alert(1)">
id=1	<a href="data:text/html;base64,PHNjcmlwdD4=">
id=1	<iframe srcdoc="&lt;script&gt;"></iframe>
id=42	<p style="x:&#101;xpression(1)">
id=42	<style>p{x:e/**/xpression(1)}</style>
TABLE

# A UTF-16 document whose data payload grows when decoded (each euro sign,
# two bytes, becomes three): what follows the growth is still lexed, and so
# is what follows a construct in it that asks for another reading.
euros=$(for i in $(seq 300); do printf '\xe2\x82\xac'; done)
printf '<a href="data:text/html,%s%%3cscript%%3e">' "$euros" | iconv -f UTF-8 -t UTF-16LE >"$dir/grow16.html"
printf '<a href="data:text/html,%s%%3cb%%20%%0bonclick=1%%3e%%3cscript%%3e">' "$euros" | iconv -f UTF-8 -t UTF-16LE >"$dir/grow16_fork.html"
printf '<a href="data:text/html,%s">' "$euros" | iconv -f UTF-8 -t UTF-16LE >"$dir/grow16_plain.html"
for unit in "-u 1" "-u 7" ""; do
  check "id=1" "$probe" text -e 1 $unit "$dir/grow16.html"
  check "id=1" "$probe" text -e 1 $unit "$dir/grow16_fork.html"
  check "none" "$probe" text -e 1 $unit "$dir/grow16_plain.html"
done

# Values much longer than the root buffer, with and without a sub-context,
# and documents past the context limit.
long=$(head -c 10000 /dev/zero | tr '\0' a)
for attr in title style href; do
  printf '<a %s="%s"><script>' "$attr" "$long" >"$dir/long_$attr.html"
  for unit in "-u 1" "-u 7" ""; do check "id=1" "$probe" text $unit "$dir/long_$attr.html"; done
done
# A run of independent conditional blocks keeps a bounded number of readings:
# every attribute after it is still checked.
openers=$(for i in $(seq 70); do printf '<!--[if lt IE %d]><p>x</p><![endif]-->' $((i % 9)); done)
reveals=$(for i in $(seq 70); do printf '<![if !IE]><p>x</p><![endif]>'; done)
for run in openers reveals; do
  printf '%s<b onclick=1>' "${!run}" >"$dir/run_event.html"
  printf '%s<script>' "${!run}" >"$dir/run_script.html"
  printf "%s<iframe srcdoc='&lt;script&gt;'></iframe>" "${!run}" >"$dir/run_srcdoc.html"
  printf '%s<a href="javascript:x">' "${!run}" >"$dir/run_href.html"
  printf '%s<p style="x:expression(1)">' "${!run}" >"$dir/run_style.html"
  printf '%s<meta http-equiv=refresh content="0;url=javascript:x">' "${!run}" >"$dir/run_refresh.html"
  for unit in "-u 7" ""; do
    check "id=10" "$probe" text $unit "$dir/run_event.html"
    check "id=1" "$probe" text $unit "$dir/run_script.html"
    check "id=1" "$probe" text $unit "$dir/run_srcdoc.html"
    check "id=21" "$probe" text $unit "$dir/run_href.html"
    check "id=42" "$probe" text $unit "$dir/run_style.html"
    check "id=21" "$probe" text $unit "$dir/run_refresh.html"
  done
  log=$("$probe" text -v "$dir/run_event.html" 2>&1 >/dev/null)
  made=$(echo "$log" | grep -c 'Forked cond')
  ended=$(echo "$log" | grep -Ec 'Destroy ctx\([45],')
  [ $((made - ended)) -le 2 ] || { echo "FAIL: $run left $((made - ended)) conditional forks alive"; failed=1; }
done
# Nested blocks still reach the limit: past it no attribute sub-context can
# be made and the srcdoc goes unread, while tags and event names are found.
nested=$(for i in $(seq 70); do printf '<![if !IE]>'; done)
printf '%s<b onclick=1>' "$nested" >"$dir/limit_event.html"
printf '%s<script>' "$nested" >"$dir/limit_script.html"
printf "%s<iframe srcdoc='&lt;script&gt;'></iframe>" "$nested" >"$dir/limit_srcdoc.html"
for unit in "-u 7" ""; do
  check "id=10" "$probe" text $unit "$dir/limit_event.html"
  check "id=1" "$probe" text $unit "$dir/limit_script.html"
  check "none" "$probe" text $unit "$dir/limit_srcdoc.html"
done

# The fork log lines: kind, depth and positions.
printf 'ab<!-- x --!><script>' >"$dir/forks.html"
log=$("$probe" text -v "$dir/forks.html" 2>&1 >/dev/null)
for want in '\[0:0\]:Forked server script stream - ctx\(2,1\) @2/21' \
            '\[0:0\]:Forked open ml comment stream - ctx\(6,1\) @2/21' \
            '\[0:0\]:Forked IE mode stream - ctx\(3,1\) @12/21'; do
  echo "$log" | grep -Eq "$want" || { echo "FAIL: no log line $want"; failed=1; }
done

# bin -l N looks at the first N bytes only.
printf '<b>hello</b><script>' >"$dir/limit.html"
check "none" "$probe" bin -l 19 "$dir/limit.html"
check "id=1" "$probe" bin -l 20 "$dir/limit.html"
check "id=1" "$probe" bin "$dir/limit.html"
"$probe" pdf "$dir/missing.pdf" >/dev/null 2>&1; [ $? = 1 ] || { echo "FAIL: missing file"; failed=1; }
"$probe" pdf >/dev/null 2>&1; [ $? = 2 ] || { echo "FAIL: usage"; failed=1; }
"$probe" pdf -e 9 "$dir/hex.pdf" >/dev/null 2>&1; [ $? = 2 ] || { echo "FAIL: bad encoding"; failed=1; }
exit $failed
