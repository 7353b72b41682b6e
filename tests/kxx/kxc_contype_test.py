#!/usr/bin/env python3
"""Compiles policies with content types with the built kxc and reads the files
back with the independent checker and nqfread: the port records and their
flags, merging of equal port sets, the statistics lines, init code chains,
subroutines, events, variables, dynamic ports and every diagnostic."""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kxc_test_support import Readers, expect, failures  # noqa: E402


def wrap(*lines):
    return ["<fset>", '<SystemSetting name="agentPort" value="4118"/>', *lines, "</fset>"]


def records(out):
    return out.dump["records"]["contypes"]


def stats(r, name):
    path = os.path.join(r.work, name, "kxc.stats")
    return open(path, encoding="latin-1").read().splitlines() if os.path.exists(path) else []


MERGE = wrap(
    '<conType ctype="10" port="80" tcp="1" name="web"/>',
    '<conType ctype="20" port="443" tcp="1" inbound="1"/>',
    '<conType ctype="30" port="80" tcp="1" interfaces="3" id="9"/>',   # equal to 10: merges
    '<conType ctype="40" port="90-99" tcp="1" more="1"/>',
    '<conType ctype="40" port="50" tcp="1"/>',                        # sorted after the last one
    '<conType ctype="50" icmp_type="8"/>',                            # no port needed
    '<sslConfig id="7" port="443" specificIP="10.0.0.1"/>',
    '<filter id="1" ctype="30"><rule pat="x">pg</rule></filter>',
)


def merging(r):
    out = r.compile_lines("merge", MERGE, ["-s"])
    expect(out.dump is not None, f"merge compiles: {out.stderr}")
    if out.dump is None:
        return
    recs, dpi = records(out), out.dump["dpi_tables"]
    ports = [(c["low_port"], c["high_port"], c["content_type"]) for c in recs]
    expect(ports == [(80, 80, 1), (443, 443, 2), (50, 50, 3), (90, 99, 3), (0, 0, 4), (443, 443, 0)],
           f"port records {ports}")
    expect(recs[0]["flag_names"][:1] == ["tcp"] and "inbound" in recs[1]["flag_names"], "direction flags")
    expect(recs[4]["flags"] == 0x10 and recs[4]["icmp_type"] == 8, "icmp record")
    expect(recs[5]["flags"] & 0x07 == 0x07 and recs[5]["ssl_id"] == 7 and recs[5]["specific_ip"] == 0x0A000001,
           "ssl record")
    expect(dpi["content_type_count"] == 5, f"content types {dpi['content_type_count']}")
    expect(dpi["apptype_index"][1:5] == [0, 1, 2, 4] and dpi["apptype_consistent"], "apptype_index")
    defs = out.dump["records"]["filter_defs"]
    expect(any(d.get("content_type") == 1 for d in defs[1:]), f"filter of 30 on type 1 {defs}")
    lines = stats(r, "merge")
    expect("mapping kxm_ctype 10 to internal ctype 1 (internal)" in lines, "mapping line")
    expect("compressing kxm_ctype 30 to equivalent ctype 1 (internal)" in lines, f"compressing line {lines}")
    again = r.compile_lines("merge", MERGE, ["-s"])
    expect(again.dump is not None and again.bytes == out.bytes, "two runs give identical bytes")


def merging_more(r):
    out = r.compile_lines("more", wrap(
        '<conType ctype="1" port="80" tcp="1"/>',
        '<conType ctype="2" port="81" tcp="1" more="1"/>',  # its first element alone equals type 1's run
        '<conType ctype="2" port="80" tcp="1"/>',
        '<conType ctype="3" port="80" tcp="1" more="1"/>',
        '<conType ctype="3" port="81" tcp="1"/>',            # the whole run equals type 2's
    ), ["-s"])
    expect(out.dump is not None, f"more compiles: {out.stderr}")
    if out.dump is None:
        return
    ports = [(c["low_port"], c["content_type"]) for c in records(out)]
    expect(ports == [(80, 1), (80, 2), (81, 2)], f"more runs {ports}")
    expect(out.dump["dpi_tables"]["content_type_count"] == 3, "type 3 merged")
    expect("compressing kxm_ctype 3 to equivalent ctype 2 (internal)" in stats(r, "more"), "more merge line")


def port_bound(r):
    out = r.compile_lines("bound", wrap(
        '<conType ctype="1" port="1-10000" tcp="1"/>',
        '<conType ctype="2" port="1-10001" udp="1"/>',
        '<conType ctype="3" port="0-65535" udp="1" tcp="1"/>',
        '<conType ctype="4" port="80" tcp="1" name="http rpq"/>',
    ))
    expect(out.dump is not None, f"bound compiles: {out.stderr}")
    if out.dump is None:
        return
    flags2 = [c["flags2"] for c in records(out)]
    expect(flags2 == [0, 1, 1, 2], f"more-than-10,000 and name bits {flags2}")


# (name, policy lines, message)
ERRORS = [
    ("range", ['<conType ctype="1" port="80-79" tcp="1"/>'], "invalid port range"),
    ("noport", ['<conType ctype="1" tcp="1"/>'], "invalid port range"),
    ("badport", ['<conType ctype="1" port="x" tcp="1"/>'], "error parsing port/port range"),
    ("proto", ['<conType ctype="1" port="80"/>'], "tcp or udp required for port range"),
    ("icmpport", ['<conType ctype="1" port="80" tcp="1" icmp_type="3"/>'], "tcp or udp required for port range"),
    ("sslrange", ['<sslConfig id="1" port="443-444" specificIP="1.2.3.4"/>'],
     "port range not supported for ssl config with specificip"),
    ("sslid", ['<sslConfig port="443"/>'], "ssl config id cannot be 0"),
    ("sslctype", ['<sslConfig id="2" ctype="5" port="443"/>'], "ssl config ctype should not be specified"),
    ("ipformat", ['<conType ctype="1" port="80" tcp="1" specificip="1.2.3"/>'],
     "unexpected ip format, expected xx.xx.xx.xx or xx.xx.xx.*"),
    ("ipmask", ['<conType ctype="1" port="80" tcp="1" SPECIFICIP="1.2.3.*"/>'],
     "mask not allowed, exact ip address is required"),
    ("direction", ['<conType ctype="1" port="80" tcp="1" more="1"/>',
                   '<conType ctype="1" port="81" tcp="1" inbound="1"/>'],
     "not all conType with same ctype are in the same direction"),
    ("dupid", ['<conType ctype="1" port="80" tcp="1"/>', '<conType ctype="1" port="81" tcp="1"/>'],
     "duplicate or out of order contype definitions"),
    ("noctype", ['<conType port="80" tcp="1"/>'], "no ctype specified"),
    ("nokxm", ['<conType ctype="1" port="80" tcp="1" dynamic_port="d"/>'], "dynamic port but no dport_id defined"),
    ("dupdyn", ['<conType ctype="1" port="80" tcp="1" dynamic_port="d" kxm_id="4"/>',
                '<conType ctype="2" port="81" tcp="1" dynamic_port="d" kxm_id="5"/>'],
     "duplicate dynamic port definition"),
    ("emptyfwd", ['<conType ctype="1" port="80" tcp="1"><fwd></fwd></conType>'], "empty fwd init code"),
    ("emptybwd", ['<conType ctype="1" port="80" tcp="1"><bwd/></conType>'], "empty bwd init code"),
    ("subname", ['<conType ctype="1" port="80" tcp="1"><sub>add r1 1</sub></conType>'], "missing <name> for sub"),
    ("dupsub", ['<conType ctype="1" port="80" tcp="1"><sub name="s">add r1 1</sub><sub name="s">add r1 1</sub></conType>'],
     "duplicate sub definition"),
    ("dupevent", ['<conType ctype="1" port="80" tcp="1"><event name="e"/><event name="e"/></conType>'],
     "duplicate event definition e"),
    ("eventname", ['<conType ctype="1" port="80" tcp="1"><event/></conType>'], "missing <name> for event"),
    ("varform", ['<conType ctype="1" port="80" tcp="1"><var name="v" scope="global"/></conType>'],
     "variable name v is not of form prefix:name"),
    ("varscope", ['<conType ctype="1" port="80" tcp="1"><var name="a:v"/></conType>'],
     "scope=connection|global must be specified for variable a:v"),
    ("varunique", ['<conType ctype="1" port="80" tcp="1"><var name="a:v" scope="global"/>'
                   '<var name="a:v" scope="connection"/></conType>'], "variable a:v is not globally unique"),
    ("varname", ['<conType ctype="1" port="80" tcp="1"><var scope="global"/></conType>'], "missing <name> for var"),
    ("signalrule", ['<conType ctype="1" port="80" tcp="1"><event name="e"/></conType>',
                    '<filter id="1" ctype="1"><rule event="e">signal e</rule></filter>'],
     "cannot signal another event from inside an event rule"),
    ("overlap", ['<conType ctype="1" port="80-90" tcp="1" more="1"/>', '<conType ctype="1" port="85" tcp="1"/>'],
     "application type 1 has duplicate ports or overlapping port ranges for port 85"),
    ("ambiguous", ['<sslConfig id="1" port="443"/>', '<sslConfig id="2" port="443"/>'],
     "ambiguous ssl config, multiple apply to 443"),
    ("child", ['<conType ctype="1" port="80" tcp="1"><bogus/></conType>'], "unrecognised element"),
]


def errors(r):
    for name, lines, message in ERRORS:
        out = r.compile_lines("err_" + name, wrap(*lines))
        expect(out.returncode != 0 and out.dump is None, f"{name}: no file")
        expect(f"error: {message}" in out.stderr or f": {message}" in out.stderr,
               f"{name}: '{message}' in {out.stderr!r}")


def code(r):
    out = r.compile_lines("code", wrap(
        '<conType ctype="1" port="80" tcp="1">',
        '<var name="c:one" scope="connection"/><var name="c:two" scope="local"/>',
        '<var name="g:one" scope="global"/><var name="g:two" scope="global"/><var name="g:three" scope="global"/>',
        '<event name="hit"/><event name="unused"/>',
        '<sub name="helper">loadvar r1 c:two; signal hit</sub>',
        '<fwd>gloadvar r2 g:three</fwd>',
        '<fwd>call helper</fwd>',
        '<bwd>add r1 5</bwd>',
        '</conType>',
        '<filter id="1" ctype="1"><rule event="hit">pg</rule></filter>',
    ))
    expect(out.dump is not None, f"code compiles: {out.stderr}")
    if out.dump is None:
        return
    recs, ops, rec = out.dump["records"], out.dump["records"]["subops"], records(out)[0]
    expect(recs["conn_var_count"] == [0, 2], f"conn_var_count {recs['conn_var_count']}")
    expect(recs["state_slots"] == [0, 0, 0], f"state_slots {recs['state_slots']}")
    by_op = {op["opcode"]: op for op in ops}
    expect(by_op[0x1c]["a"] == (1 << 16 | 1), f"loadvar slot {by_op[0x1c]}")
    expect(by_op[0x1e]["a"] == 2, f"gloadvar number {by_op[0x1e]}")
    sub_start = next(i for i, op in enumerate(ops) if op["opcode"] == 0x1c)
    expect(by_op[0x3f]["a"] == sub_start, "call points at the sub")
    expect(all(op["a"] == 1 for op in ops if op["opcode"] == 0x6f), "signal names event 1")
    first_fwd = next(i for i, op in enumerate(ops) if op["opcode"] == 0x1e)
    second_fwd = next(i for i, op in enumerate(ops) if op["opcode"] == 0x3f)
    expect(rec["fwd_init"] == second_fwd and rec["bwd_init"] > 0, f"record points at the second fwd {rec}")
    jump = next((op for op in ops[second_fwd:] if op["opcode"] == 0x40), None)
    expect(jump is not None and jump["a"] == first_fwd, f"second fwd chains to the first {jump}")
    expect(recs["event_first"] == [0, 1], f"event_first {recs['event_first']}")
    events = [rule["pool_offset"] for rule in recs["event_rules"]]  # the event number sits at offset 4
    expect(events == [1, 3], f"event rule of 'hit' and the sentinel after the last event {events}")
    expect('note: event "unused" defined but never used' in out.stderr, "never-used note")


def dynamic_ports(r):
    out = r.compile_lines("dyn", wrap(
        '<filter id="1" ctype="1"><rule pat="x">drule_alloc early; drule_add</rule></filter>',
        '<conType ctype="1" port="80" tcp="1" dynamic_port="early" kxm_id="77"/>',
        '<conType ctype="2" port="0-65535" tcp="1" dynamic_port="late" kxm_id="78" more="1"/>',
        '<conType ctype="2" port="0-65535" tcp="1" dynamic_port="late" kxm_id="78"/>',
        '<filter id="2" ctype="2"><rule pat="y">drule_alloc missing</rule></filter>',
    ))
    expect(out.dump is None, "a filter before its content type is refused")
    out = r.compile_lines("dyn", wrap(
        '<conType ctype="9" port="1" tcp="1"><sub name="s">drule_alloc early; drule_add</sub></conType>',
        '<conType ctype="1" port="80" tcp="1" dynamic_port="early" kxm_id="77"/>',
        '<conType ctype="2" port="0-65535" tcp="1" dynamic_port="late" kxm_id="78" more="1"/>',
        '<conType ctype="2" port="0-65535" tcp="1" dynamic_port="late" kxm_id="78"/>',
        '<conType ctype="3" port="5" tcp="1"><sub name="t">drule_alloc missing</sub></conType>',
    ))
    expect(out.dump is not None, f"dyn compiles: {out.stderr}")
    if out.dump is None:
        return
    recs = out.dump["records"]
    pairs = [(x["kxm_id"], x["virtual_port"]) for x in recs["dynamic_port_pairs"]]
    expect(pairs == [(77, 0x10001), (78, 0x10002), (78, 0)], f"pairs {pairs}")
    ports = [(c["low_port"], c["high_port"], c["content_type"]) for c in records(out)]
    expect((0x10001, 0x10001, 2) in ports and (80, 80, 2) in ports, f"early keeps its number {ports}")
    expect(sum(1 for c in ports if c[2] == 3) == 2, f"0-65535 gives only the virtual records {ports}")
    allocs = [op["a"] for op in recs["subops"] if op["opcode"] == 0x57]
    adds = [op["a"] for op in recs["subops"] if op["opcode"] == 0x61]
    expect(allocs == [77, 0] and adds == [77], f"DRULE_ALLOC/ADD operands {allocs} {adds}")
    expect("dynamic port missing->65540 is referenced but not defined" in out.stderr, out.stderr)
    expect("could not map virtual port 65540" in out.stderr, "unmapped note")


def without_ctype(r):
    out = r.compile_lines("extend", wrap(
        '<conType ctype="1" port="80" tcp="1" name="http rpq"><fwd>add r1 1</fwd></conType>',
        '<conType ctype="2" port="81" tcp="1"/>',
        '<conType port="8080" tcp="1"/>',
        '<conType port="8081" tcp="1"/>',
        '<filter id="1" ctype="2"><rule pat="x">pg</rule></filter>',
    ))
    expect(out.dump is not None, f"extend compiles: {out.stderr}")
    if out.dump is None:
        return
    recs, dpi = records(out), out.dump["dpi_tables"]
    got = [(c["low_port"], c["content_type"], c["flags2"], c["fwd_init"] > 0) for c in recs]
    expect(got == [(8080, 1, 2, True), (8081, 1, 2, True)], f"extended records {got}")
    expect("drops the 2 port records defined before it" in out.stderr, f"note {out.stderr}")
    expect(dpi["apptype_consistent"] and dpi["apptype_index"][2] == -1, f"apptype_index {dpi['apptype_index'][:3]}")


def too_many(r):
    lines = [f'<conType ctype="{i}" port="{i}" tcp="1"/>' for i in range(1, 258)]
    out = r.compile_lines("many", wrap(*lines))
    expect(out.dump is None and out.returncode != 0, "too many types write no file")
    expect(out.stderr.count("too many application types") == 3, f"limit message {out.stderr[-300:]}")
    fits = r.compile_lines("fits", wrap(*lines[:254]))
    expect(fits.dump is not None and fits.dump["dpi_tables"]["content_type_count"] == 255, "254 types fit")


def main():
    parser = argparse.ArgumentParser()
    for name in ("--kxc", "--checker", "--nqfread", "--work"):
        parser.add_argument(name, required=True)
    r = Readers(parser.parse_args())
    for step in (merging, merging_more, port_bound, errors, code, dynamic_ports, without_ctype, too_many):
        step(r)
    print(f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
