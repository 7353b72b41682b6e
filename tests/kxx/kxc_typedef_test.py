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

POLICY = [
    "<fset>",
    '<SystemSetting name="agentPort" value="4118"/>',
    '<conType ctype="10" port="80" tcp="1" name="web">',
    '<type name="web:head"><le/><int2/><istr pat="Ab"/><munch pat="^ab"/><regex pat="a+b"/></type>',
    '<type name="web:body"><web:head/><while><do/><try><break/></try></while>'
    "<exec>modinsert web:head 1</exec></type>",
    '<sub name="s">lex web:body; lexregion web:head; modinsert web:body 1; '
    "packet_ip_header_lex web:head; packet_transport_header_lex web:body</sub>",
    "</conType>",
    "</fset>",
]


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


def main():
    parser = argparse.ArgumentParser()
    for name in ("--kxc", "--checker", "--nqfread", "--work"):
        parser.add_argument(name, required=True)
    r = Readers(parser.parse_args())
    types(r)
    print(f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
