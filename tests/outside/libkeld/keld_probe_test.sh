#!/usr/bin/env bash
# keld_probe against the shipped pattern: the test file gives one time-1 line
# with a detection of major type "Test_Virus"; a clean file gives status 0;
# "patterns" names the shipped file and its version; archives show their
# layers and member actions; clean, enc, info and restore.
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

# Archives made here: a tar holding a tar holding the test file, a zip with a
# stored and a deflated member, a tar.gz and an OOXML package with an
# embedded member.
python3 - "$dir" <<'PY'
import gzip, io, sys, tarfile, zipfile
d = sys.argv[1]
virus = open(d + "/test_file.com", "rb").read()
def tar_bytes(members):
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.USTAR_FORMAT) as t:
        for name, data in members:
            info = tarfile.TarInfo(name)
            info.size = len(data)
            t.addfile(info, io.BytesIO(data))
    return out.getvalue()
open(d + "/outer.tar", "wb").write(tar_bytes([("inner.tar", tar_bytes([("eicar.com", virus)])),
                                              ("note.txt", b"hello\n")]))
with zipfile.ZipFile(d + "/mixed.zip", "w") as z:
    z.writestr(zipfile.ZipInfo("stored.com"), virus, zipfile.ZIP_STORED)
    z.writestr("deflated.txt", b"a" * 4000 + b"\n", zipfile.ZIP_DEFLATED)
open(d + "/pack.tar.gz", "wb").write(gzip.compress(tar_bytes([("eicar.com", virus)])))
with zipfile.ZipFile(d + "/letter.docx", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("[Content_Types].xml", b'<?xml version="1.0"?><Types/>')
    z.writestr("word/document.xml", b'<?xml version="1.0"?><document/>')
    z.writestr("word/embeddings/oleObject1.bin", b"embedded text\n")
PY

out=$("$probe" scan -p "$pattern_dir" "$dir/outer.tar")
echo "$out"
expected="pre-extract $dir/outer.tar
post-extract inner.tar type=20,0
pre-extract inner.tar
post-extract eicar.com type=18,0"
[ "$(head -4 <<<"$out")" = "$expected" ] || fail "extract callbacks of the nested tar"
t1=$(grep '^time=1 ' <<<"$out" | sed 's/ virus=.*//')
expected="time=1 layer=2 action=-1 status=1 type=18,0 names=$dir/outer.tar/inner.tar/eicar.com
time=1 layer=1 action=-1 status=0 type=20,0 names=$dir/outer.tar/inner.tar
time=1 layer=1 action=-1 status=0 type=18,0 names=$dir/outer.tar/note.txt
time=1 layer=0 action=-1 status=0 type=20,0 names=$dir/outer.tar"
[ "$t1" = "$expected" ] || fail "nested tar reports"

out=$("$probe" scan -p "$pattern_dir" "$dir/mixed.zip")
echo "$out"
grep -q '^time=1 layer=1 action=-1 status=1 type=18,0 names=.*/mixed.zip/stored.com virus=KELD_Test_File' <<<"$out" ||
  fail "stored zip member"
grep -q '^time=1 layer=1 action=-1 status=0 type=18,0 names=.*/mixed.zip/deflated.txt$' <<<"$out" ||
  fail "deflated zip member"
[ "$(grep '^time=1 ' <<<"$out" | tail -1 | cut -d" " -f2-5)" = "layer=0 action=-1 status=0 type=4003,0" ] ||
  fail "the zip last"

out=$("$probe" scan -p "$pattern_dir" "$dir/pack.tar.gz")
echo "$out"
grep -q '^time=1 layer=2 action=-1 status=1 type=18,0 names=.*/pack.tar.gz/pack.tar/eicar.com ' <<<"$out" ||
  fail "tar.gz layers"
grep -q '^time=1 layer=1 action=-1 status=0 type=20,0 names=.*/pack.tar.gz/pack.tar$' <<<"$out" ||
  fail "the gzip member"

out=$("$probe" scan -p "$pattern_dir" "$dir/letter.docx")
echo "$out"
grep -q '^ole-embed layer=1 word/embeddings/oleObject1.bin type=18,0$' <<<"$out" || fail "embedded member"
grep -q '^time=1 layer=0 action=-1 status=0 type=4045,1 ' <<<"$out" || fail "the package"

# Limits through settings.
out=$("$probe" scan -p "$pattern_dir" -s layer=1 "$dir/outer.tar")
echo "$out"
grep -q '^time=1 layer=1 action=0 status=-82 type=20,0 names=.*/outer.tar/inner.tar$' <<<"$out" ||
  fail "layer limit"

# Deleting members rewrites the tar without them.
cp "$dir/outer.tar" "$dir/work.tar"
out=$("$probe" scan -p "$pattern_dir" -a 4 "$dir/work.tar")
echo "$out"
grep -q '^time=2 layer=2 action=4 status=0 ' <<<"$out" || fail "delete reported at time 2"
python3 - "$dir/work.tar" <<'PY' || fail "the rewritten tar"
import io, sys, tarfile
t = tarfile.open(sys.argv[1])
names = t.getnames()
assert names == ["inner.tar", "note.txt"], names
inner = tarfile.open(fileobj=io.BytesIO(t.extractfile("inner.tar").read()))
assert inner.getnames() == [], inner.getnames()
assert t.extractfile("note.txt").read() == b"hello\n"
PY

# Cleaning, and encoded quarantine copies.
python3 - "$dir/marked.txt" <<'PY'
import sys
open(sys.argv[1], "wb").write(b"x" + bytes.fromhex("4b454c442d434c45414e41424c452d53414d504c452d376633613963") + b"y\n")
PY
out=$("$probe" clean -p "$pattern_dir" "$dir/marked.txt" "$dir/clean.txt")
echo "$out"
grep -q "^clean $dir/marked.txt = 0$" <<<"$out" || fail "clean"
grep -q "^clean $dir/clean.txt = 1$" <<<"$out" || fail "nothing to clean"
[ "$(cat "$dir/marked.txt")" = "xy" ] || fail "cleaned content"
out=$("$probe" clean -p "$pattern_dir" "$dir/test_file.com" || true)
echo "$out"
grep -q "= -1$" <<<"$out" || fail "the test file cannot be cleaned"

chmod 0640 "$dir/test_file.com"
"$probe" enc "$dir/test_file.com" "$dir/q.qtn"
out=$("$probe" info "$dir/q.qtn")
echo "$out"
grep -q "^FileName=$dir/test_file.com PlatformName=Linux FileAttrib=640 IsUnicode=0 backupTime=[0-9]*$" <<<"$out" ||
  fail "info"
"$probe" restore "$dir/q.qtn" "$dir/back.com"
cmp "$dir/test_file.com" "$dir/back.com" || fail "restored bytes"
[ "$(stat -c %a "$dir/back.com")" = 640 ] || fail "restored mode"
echo "all probe checks passed"
