#!/usr/bin/env python3
"""Compiles policies with payload rules with the built kxc and reads the files
back with the independent checker and nqfread: the rule entries of each tag's
pattern set, its counters, the first-byte tables, the statistics file and the
tag lines, and identical bytes from two runs."""
import argparse
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kxc_test_support import Readers, expect, failures  # noqa: E402

RULES = [
    "<fset>",
    '<filter id="1" name="one">',
    '<rule pat="A">pg</rule>',                # one byte: first-byte entry of 'a' only
    '<rule pat="ab\\d\\d">startcount</rule>',  # trailing classes: counter 1, startcount 2
    '<counter pat="zz">pg</counter>',
    "<init>pg</init>",
    "<init>pg</init>",
    '<rule pat="xy">startcount</rule>',       # counter 3
    "<counter>pg</counter>",
    '<rule pat="q\\x01\\xe9\\x09r\\dst">pg</rule>',
    '<bwd pat="b">pg</bwd>',
    "</filter>",
    '<filter id="2"><bwd pat="Q">pg</bwd></filter>',
    '<filter id="3"><rule tag="#4">pg</rule><init tag="#4">pg</init></filter>',
    "</fset>",
]


def rule_sets(r):
    out = r.compile_lines("rules", RULES, ["-s"])
    expect(out.dump is not None, f"rules compile: {out.stderr}")
    if out.dump is None:
        return
    records = out.dump["records"]
    sets, summary = records["pattern_sets"], out.dump["pattern_sets"]
    # Tag 0: six trie entries, then the two init copies and two counter copies.
    s0 = summary[0]
    expect((s0["rule_count"], s0["extra_rule_count"], s0["counter_count"], s0["counters_before"]) == (6, 4, 5, 3),
           f"tag 0 counts {s0}")
    expect(sets["0"]["counters"] == [0, 2, 9, 10, 7, 8], f"tag 0 counters {sets['0']['counters']}")
    expect(all(s["counters_in_range"] for s in sets.values()), "counters name entries inside the sets")
    entries = sets["0"]["rules"]
    expect(len(entries) == 11, f"tag 0 entries {len(entries)}")
    pool = bytes.fromhex("".join(item_records(r, "rules", "byte_pool")))
    zz = entries[9]
    expect(pool[zz["pool_offset"]:zz["pool_offset"] + zz["length"]] == b"zz", "counter 2 points at a copy of zz")
    expect(entries[10]["length"] == 0 and entries[10]["first_op"] > 0, "counter 3 points at the pattern-less counter")
    expect(all(entries[i]["length"] == 0 and entries[i]["flags"] & 0x08 for i in (7, 8)), "init copies")
    # Tag 4: rules without patterns still get a set; its init rule a counter.
    s4 = summary[4]
    expect(s4["state_count"] >= 1 and s4["rule_count"] == 0 and s4["counter_count"] == 1, f"tag 4 {s4}")
    expect(sets["4"]["counters"] == [0, 1], f"tag 4 counters {sets['4']['counters']}")
    # First-byte tables: 'A' of content type 1 marks 'a' in table a; 'b' and
    # 'Q' (folded to 'q') mark table b.
    expect(records["first_byte_a"] == {str(ord("a")): [1]}, f"first_byte_a {records['first_byte_a']}")
    expect(records["first_byte_b"] == {str(ord("b")): [1], str(ord("q")): [1]},
           f"first_byte_b {records['first_byte_b']}")
    # The tag line and the statistics of each core.
    expect("tag 0: rules=9 pattern chars=17; orig states=14, total states=14;" in out.stderr,
           f"tag line: {out.stderr}")
    expect("tag 4: rules=2 pattern chars=0;" in out.stderr, "tag 4 line")
    stats = open(os.path.join(r.work, "rules", "kxc.stats"), encoding="latin-1").read().splitlines()
    cores = [line for line in stats if line.count("\t") == 3 and not line.split("\t")[1].isdigit()]
    expect("0\tq\\x01\\xe9\\x09r\t5\tone" in cores, f"escaped core: {cores}")
    expect("1\tQ\t1\t?" in cores and "0\tab\t2\tone" in cores, f"cores {cores}")
    again = r.compile_lines("rules_again", RULES, ["-s"])
    expect(again.dump is not None and again.bytes == out.bytes, "two runs give identical bytes")


def item_records(r, name, item):
    """The raw records of one item of a compiled file, in hex."""
    path = os.path.join(r.work, name, "pol.nqf")
    text = subprocess.run([sys.executable, r.checker, "dump", path, "--hex", item], capture_output=True,
                          text=True).stdout
    return json.loads(text)["records"]


def event_rules(r):
    """Events are not defined by any element yet: every name is refused."""
    out = r.compile_lines("events", ["<fset>", '<filter id="1"><rule event="login">pg</rule></filter>', "</fset>"])
    expect(out.returncode == 1 and "error: filter=" not in out.stderr and
           "event name 'login' not defined" in out.stderr, f"event rule: {out.stderr}")


def main():
    parser = argparse.ArgumentParser()
    for name in ("--kxc", "--checker", "--nqfread", "--work"):
        parser.add_argument(name, required=True)
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    r = Readers(args)
    rule_sets(r)
    event_rules(r)
    print(f"{len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
