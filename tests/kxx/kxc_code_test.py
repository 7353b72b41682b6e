#!/usr/bin/env python3
"""Compiles policies whose contexts hold instruction text with the built kxc,
and reads the files back with the independent checker and nqfread: the
records of every instruction family, the diagnostics with their lines, and
identical bytes from two runs."""
import argparse
import json
import os
import shutil
import subprocess
import sys

failures = []


def expect(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


# Every family that a context may hold, one command per line (or several
# separated by ';'), with the records they give: (name, dst, A is a register,
# B is a register, operand A, operand B). Strings are checked through the pool.
CODE = r"""
add r1 5; add r1 r2   # a comment; eq r3 7
!eq r1 3
loadbe r1 4 8
loadle r1 2 r3
stateset 5
open uri ; ifopen "#7"
flush -1
strset r1 3 5
strload r1 "a\x41|42 43|"
copy r1 2 3
skip r3 0
jump 2
pgnotall
modinsert scan 3
drule_alloc web
drule_alloc web
drule_incoming false
drule_proto udp
connection_dest_port r4
table_set t1 "key" 5
table_get t2 r1 r3
packet_debug r2
dump "the end"
"""

EXPECTED = [
    ("ADD", 1, False, False, 5, 0),
    ("ADD", 1, True, False, 2, 0),
    ("EQ", 3, False, False, 7, 0),
    ("!EQ", 1, False, False, 3, 0),
    ("LOAD4BE", 1, False, False, 8, 0),
    ("LOAD2LE", 1, True, False, 3, 0),
    ("LOADIMM", 0, False, False, 5, 0),
    ("OPEN", 0, False, False, 2, 0),
    ("IFOPEN", 0, False, False, 7, 0),
    ("FLUSH", 0, False, False, 0xFFFFFFFF, 0),
    ("STRSET", 1, False, False, 0x305, 0),
    ("STRLOAD", 1, False, False, "literal", 0),
    ("EDCOPY", 1, False, False, 0x30002, 0),
    ("SKIP", 3, True, False, 3, 0),
    ("JUMP", 0, False, False, 17, 0),  # its own position 15 + 2
    ("!PGCMPEQ", 0, False, False, 255, 0),
    ("MODINSERT", 1, False, False, 3, 0),
    ("DRULE_ALLOC", 0, False, False, 0, 0),  # web is never defined: the driver maps it to 0
    ("DRULE_ALLOC", 0, False, False, 0, 0),
    ("DRULE_INCOMING", 0, False, False, 0, 0),
    ("DRULE_PROTO", 0, False, False, 17, 0),
    ("DEST_PORT", 4, True, False, 4, 0),
    ("TABLE_SET", 1, False, False, "key", 5),
    ("TABLE_GET", 2, True, True, 1, 3),
    ("PACKET_DEBUG", 2, False, False, 0, 0),
    ("DUMP", 0, False, False, "the end", 0),
]


class Kxc:
    def __init__(self, binary, checker, nqfread, work):
        self.binary, self.checker, self.nqfread, self.work = binary, checker, nqfread, work

    def dir(self, name):
        path = os.path.join(self.work, name)
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
        return path

    def compile(self, d, policy, name="pol"):
        with open(os.path.join(d, name + ".xml"), "wb") as f:
            f.write(policy)
        env = {k: v for k, v in os.environ.items() if k != "KXC_CONFIG"}
        return subprocess.run([self.binary, "-r", "-c", name + ".xml"], cwd=d, env=env,
                              capture_output=True, timeout=120)

    def tool(self, *args):
        return subprocess.run([sys.executable, self.checker, *args], capture_output=True, text=True)


def policy_with(code, before=b""):
    return (b"<fset>\n" + before + b"<context id=\"1\" name=\"first\">" + code.encode()
            + b"</context>\n<context id=\"2\" name=\"empty\"/>\n</fset>\n")


def every_family(k):
    d = k.dir("families")
    out = k.compile(d, policy_with(CODE))
    expect(out.returncode == 0, f"families compile: {out.stderr}")
    nqf = os.path.join(d, "pol.nqf")
    if out.returncode != 0:
        return
    expect(b"note: dynamic port web->65537 is referenced but not defined" in out.stderr
           and b"note: could not map virtual port 65537" in out.stderr, f"drule notes: {out.stderr}")
    checked = k.tool("check", nqf)
    expect(checked.returncode == 0, f"checker: {checked.stdout}")
    read = json.loads(subprocess.run([k.nqfread, nqf], capture_output=True, text=True).stdout)
    expect(read["rc"] == 0, f"nqfread: {read}")

    dump = json.loads(k.tool("dump", nqf).stdout)
    ops = dump["records"]["subops"]
    pool = bytes.fromhex("".join(json.loads(k.tool("dump", nqf, "--hex", "byte_pool").stdout)["records"]))
    contexts = dump["records"]["contexts"]
    expect([c["first_op"] for c in contexts] == [0, 1, 0], f"context first instructions {contexts}")
    # The driver's first BREAK, then the code, closed by two BREAK records
    # at the end of each context, the empty one included.
    expect(ops[0]["name"] == "BREAK" and [o["name"] for o in ops[-4:]] == ["BREAK"] * 4,
           "the code block sits between BREAK records")
    body = ops[1:-4]
    expect(len(body) == len(EXPECTED), f"{len(body)} records for {len(EXPECTED)} expected")
    for index, (got, want) in enumerate(zip(body, EXPECTED)):
        name, dst, a_reg, b_reg, a, b = want
        fields = (got["name"], got["dst"], got["a_reg"], got["b_reg"])
        expect(fields == (name, dst, a_reg, b_reg), f"record {index + 1}: {got} for {want}")
        expect(got["negated"] == name.startswith("!"), f"record {index + 1}: negation mark")
        if a == "literal":
            expect(pool[got["a"]:got["a"] + 5] == b"\x04aABC", f"STRLOAD literal at {got['a']}: {pool}")
        elif isinstance(a, str):
            expect(pool[got["a"]:].startswith(a.encode() + b"\0"), f"record {index + 1}: string {a}")
        else:
            expect(got["a"] == a, f"record {index + 1}: operand A {got['a']} for {a}")
        if isinstance(b, str):
            expect(pool[got["b"]:].startswith(b.encode() + b"\0"), f"record {index + 1}: string {b}")
        else:
            expect(got["b"] == b, f"record {index + 1}: operand B {got['b']} for {b}")

    first = open(nqf, "rb").read()
    k.compile(d, policy_with(CODE))
    expect(open(nqf, "rb").read() == first, "two runs give identical bytes")


def diagnostics(k):
    d = k.dir("diagnostics")
    pragmas = (b"#pragma declare_tag(5, \"mine\")\n"
               b"#pragma use_tag(\"MINE\")\n"
               b"   #pragma use_tag(\"mine\")\n"
               b"#pragma tag(99)\n"
               b"#pragma declare_tag 7\n")
    code = ("\n"
            "!add r1 3\n"
            "log \"refused in a context\"\n"
            "table_set r1 \"k\" 5\n"
            "jump 0\n"
            "dump \"open quote\n"
            "r12 r8\n")
    out = k.compile(d, policy_with(code, pragmas))
    err = out.stderr.decode().splitlines()
    expect(out.returncode == 1 and not os.path.exists(os.path.join(d, "pol.nqf")), "errors block the file")
    # Each line of text is assembled on its own, so a quote stays open only
    # to the end of its line.
    expect(err == [
        "note: unrecognised pragma    #pragma use_tag(\"mine\")",
        "",
        "5: error: tag out of range",
        "6: error: syntax error in declare_tag pragma",
        "8: error: context=\"first\": internal op table check failed, instruction add",
        "9: error: context=\"first\": instruction not allowed in this context",
        "10: error: context=\"first\": invalid arg 0 type for table_set",
        "11: note: invalid non forward jump",
        "12: note: missing end quote on cmd dump \"open quote",
        "13: error: context=\"first\": invalid register",
        "13: error: context=\"first\": unrecognised instruction",
        "7 errors during parsing",
    ], f"diagnostics: {err}")


def filters(k):
    """Filter options reach the file; a filter without rules is dropped."""
    d = k.dir("filters")
    out = k.compile(d, b"<fset>\n<filter id=\"1\" name=\"f\" log=\"drop\">\n"
                       b"<urioptions raw_disallowed=\"|00 41|\" max_pathlen=\"9\" latin1_uri=\"1\""
                       b" detect_traversal=\"2\"/>\n</filter>\n</fset>\n")
    expect(out.returncode == 0, f"filters compile: {out.stderr}")
    nqf = os.path.join(d, "pol.nqf")
    expect(k.tool("check", nqf).returncode == 0, "checker accepts the filter file")
    read = json.loads(subprocess.run([k.nqfread, nqf], capture_output=True, text=True).stdout)
    expect(read["rc"] == 0, f"nqfread: {read}")
    records = json.loads(k.tool("dump", nqf).stdout)["records"]
    expect(len(records["filter_defs"]) == 1 and records["filter_defs"][0]["id"] == 0,
           f"only the reserved definition: {records['filter_defs']}")
    block = records["payload_block"]
    expect(block["raw_disallowed"] == [0, 0x41] and block["max_pathlen"] == 9
           and block["flags"] == ["raw_given", "latin1_uri"] and block["detect"][1] == 2, f"uri options {block}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kxc", required=True)
    parser.add_argument("--checker", required=True)
    parser.add_argument("--nqfread", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    k = Kxc(*(os.path.abspath(a) for a in (args.kxc, args.checker, args.nqfread, args.work)))
    every_family(k)
    diagnostics(k)
    filters(k)
    print(f"{len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
