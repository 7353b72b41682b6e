#!/usr/bin/env python3
"""Compiles policies with lexer types with the built kxc and reads the files
back with the independent checker and nqfread: the type programs with their
resolved jumps, the Horspool, bit-parallel and class tables, and the type
indexes that instructions carry."""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kxc_test_support import Readers, expect, failures  # noqa: E402


def in_content_type(*lines):
    """A policy whose one content type "web" holds the lines, from line 4 on."""
    return ["<fset>", '<SystemSetting name="agentPort" value="4118"/>',
            '<conType ctype="10" port="80" tcp="1" name="web">', *lines, "</conType>", "</fset>"]


POLICY = in_content_type(
    '<type name="web:head"><le/><int2/><istr pat="Ab"/><munch pat="^ab"/><regex pat="a+b"/></type>',
    '<type name="web:body"><web:head/><while><do/><try><break/></try></while>'
    "<exec>modinsert web:head 1</exec></type>",
    '<sub name="s">lex web:body; lexregion web:head; modinsert web:body 1; '
    "packet_ip_header_lex web:head; packet_transport_header_lex web:body</sub>")


def types(r):
    out = r.compile_lines("types", POLICY)
    expect(out.dump is not None, f"types compile: {out.stderr}")
    if out.dump is None:
        return
    words = [(w["code"], w["arg"]) for w in out.dump["records"]["typetab"]]
    # web:head at 1, web:body at 7 (its header at 6).
    expect([c for c, _ in words[:7]] == [55, 1, 7, 15, 13, 55, 55], f"first type {words[:7]}")
    body = words[7:]
    expect(body[0] == (6, 1), f"element named after a type {body[:1]}")
    expect(35 not in [c for c, _ in words], "every label jump resolved")
    # while at 8: do, try, unwind, break, protected end, catch words, while jump.
    expect(body[1:11] == [(38, 18), (42, 14), (39, 1), (36, 18), (45, 9), (36, 16), (44, 9), (45, 9),
                          (43, 9), (36, 8)], f"loop and try {body[1:11]}")
    expect(body[11][0] == 27 and body[12][0] == 30 and body[13] == (55, 0), f"exec link {body[11:]}")
    expect(out.dump["records"]["typetab"][1]["name"] == "int2_le", "word names")
    hp = out.dump["records"]["hp_tables"]
    expect(len(hp) == 1 and hp[0]["nocase"] == 1 and hp[0]["length"] == 2, f"Horspool record {hp}")
    classes = out.dump["records"]["class_tables"]
    expect(len(classes) == 1 and classes[0][ord("a")] == 0 and classes[0][ord("c")] == 0xFF, "class table")
    bp = out.dump["records"]["bp_patterns"]
    expect(len(bp) == 1 and bp[0]["accepting"] != 0, f"bit-parallel record {bp}")
    ops = {o["name"]: o for o in out.dump["records"]["subops"]}
    expect(ops["LEX"]["a"] == 7 and ops["LEXREGION"]["a"] == 1, "lex operands")
    inserts = [(o["dst"], o["b"]) for o in out.dump["records"]["subops"] if o["name"] == "MODINSERT"]
    expect(inserts == [(2, 1), (2, 7)], f"modinsert type indexes {inserts}")
    expect(ops["PACKET_IP_HEADER_LEX"]["a"] == 1 and ops["PACKET_TRANSPORT_HEADER_LEX"]["a"] == 7,
           "packet lex operands")
    again = r.compile_lines("types", POLICY)
    expect(again.dump is not None and again.bytes == out.bytes, "two runs give identical bytes")


# A type made of a lone ret ends with two words 55 that look alike; the
# split goes by the headers only.
SPLIT = in_content_type(
    '<type name="web:r"><ret/></type>',
    '<type name="web:two"><byte/><ret/><web:r/></type>',
    '<type name="web:three"><t/></type>')


def split(r):
    out = r.compile_lines("split", SPLIT)
    expect(out.dump is not None, f"split compile: {out.stderr}")
    if out.dump is None:
        return
    got = out.dump["records"]["types"]
    expect(got["outside"] == [], f"no words outside a type {got['outside']}")
    shape = [(t["name"], t["header"]["at"], t["index"], t["range"], type_words(t), t["problems"]) for t in got["types"]]
    expect(shape == [("web:r", 0, 1, [0, 2], [(55, 0), (55, 0)], []),
                     ("web:two", 3, 4, [3, 7], [(0, 1), (55, 0), (6, 1), (55, 0)], []),
                     ("web:three", 8, 9, [8, 10], [(53, 0), (55, 0)], [])], f"types {shape}")


def type_words(t):
    return [(w["code"], w["arg"]) for w in t["words"]]


# Element text, the lines it reports and, when the compilation still writes
# a file (notes only), the words of the type between its header and end word.
ERRORS = [
    ("<int2/>", ["error: no preceeding default endian in type"], None),
    ("<byte min='5' max='2'/>", ["error: int constraint error min > max"], None),
    ("<string/>", ["error: missing pat attribute"], None),
    ("<dstring/>", ["error: missing <reg> for dstring"], None),
    ("<regex pat='aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa'/>", ["error: error in regexp"], None),
    ("<limit/>", ["error: limit missing required len attribute"], None),
    ("<bytescan byte='300'/>", ["error: byte scan out of range"], None),
    ("<bytescan pat='\u00e9'/>", ["error: byte scan out of range"], None),
    ("<bytescan/>", ["error: byte scan out of range"], None),
    ("<munch/>", ["error: missing munch set"], None),
    ("<tok/>", ["error: missing delim set"], None),
    ("<tokcmp/>", ["error: missing tokcmp pat"], None),
    ("<plug plug='x'/><plug/>", ["note: plug name 'x' not known", "error: missing plugin name"], None),
    ("<dbg/>", ["error: missing dbg name"], None),
    ("<num base='20'/>", ["error: unsupported base"], None),
    ("<scan foo='1'/>", ["error: unrecognised attribute"], None),
    ("<rep/>", ["error: no loop start defined for rep"], None),
    ("<loop/><loop/>", ["error: nested loop not allowed"], None),
    ("<case val='1'/>", ["error: case can only be used inside a choice"], None),
    ("<choice><choice/></choice>", ["error: choices can not be nested"], None),
    ("<break/>", ["error: break/continue not within loop"], None),
    ("<do/>", ["error: do must be inside while loop"], None),
    ("<while><byte/></while>", ["error: error in while loop, possible missing <do/> clause?"], None),
    ("<catch/>", ["error: catch must be at top level inside try block"], None),
    ("<if><then/><byte/><else/><byte/></if>", ["error: extraneous else clause"], None),
    ("<then/>", ["error: <then/> not directly inside <if>"], None),
    ("<if><byte/></if>", ["error: missing <then> clause"], None),
    ("<if><byte/><then/><then/></if>", ["error: misplaced <then/> clause"], None),
    ("<if><byte/><else/><then/></if>", ["error: else without preceding <then> clause"], None),
    ("<struct name='x:no'/>", ["error: struct name not found"], None),
    ("<onerror handler='x:no'/>", ["error: handler struct name not found"], None),
    ("<x:later/>", ["error: unrecognised element"], None),
    ("<struct/>", ["error: missing <name> for type"], None),
    ("<onerror/>", ["error: missing handler= for <onerror>"], None),
    ("<zed/>", ["error: unrecognised element"], None),
    # Notes only: the file is written and read back.
    ("<byte/><plug plug='x'/><plug plug='http:post'/>", ["note: plug name 'x' not known"], [(0, 1), (51, 5)]),
    ("<byte/><exec/><t/>", ["note: empty exec block"], [(0, 1), (53, 0)]),
]


def errors(r):
    for n, (body, said, words) in enumerate(ERRORS):
        out = r.compile_lines(f"error{n}", in_content_type(f'<type name="web:t">{body}</type>'))
        kind = [line.split(": ", 1)[1] for line in out.stderr.splitlines()
                if line.startswith("4: ")]
        expected = [f'{m.split(": ", 1)[0]}: apptype="web": {m.split(": ", 1)[1]}' for m in said]
        expect(kind == expected, f"{body}: lines {out.stderr}")
        error_count = sum(m.startswith("error:") for m in said)
        if error_count:
            expect(out.returncode == 1 and out.dump is None
                   and f"{error_count} errors during parsing" in out.stderr.splitlines(), f"{body}: refused")
            continue
        expect(out.returncode == 0 and out.dump is not None, f"{body}: written {out.stderr}")
        if out.dump is not None:
            types = out.dump["records"]["types"]["types"]
            expect(len(types) == 1 and type_words(types[0])[:-1] == words and types[0]["problems"] == [],
                   f"{body}: words {types}")


def main():
    parser = argparse.ArgumentParser()
    for name in ("--kxc", "--checker", "--nqfread", "--work"):
        parser.add_argument(name, required=True)
    r = Readers(parser.parse_args())
    types(r)
    split(r)
    errors(r)
    print(f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
