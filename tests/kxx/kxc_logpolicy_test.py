#!/usr/bin/env python3
"""Logging policies through the built kxc: the preset and ignore policies of
the packet engine, LoggingPolicy elements with their fields, the closing
fields and the messages, read back with the checker."""
import argparse
import os
import sys

from kxc_test_support import Readers, expect, failures

ANY = (0, 0xFFFFFFFF)
# The preset rows: priority, protocol, direction, the two status bounds, flags.
BASE = [(1, 0, -1), (2, 1, 0), (3, 6, 0), (4, 17, 0), (5, 1, 2), (6, 6, 2), (7, 17, 2)]
ROWS = ([(*b, 0, -1, 8) for b in BASE] + [None] + [(*b, 0, -1, 28) for b in BASE] + [None]
        + [(10, 0, -1, lo, hi, 2) for lo, hi in ((100, 100), (101, 103), (121, 123), (105, 119), (126, 134),
                                                  (-200, -207), (-300, -314), (-500, -508), (-700, -714),
                                                  (-801, -806), (137, 139), (139, 139), (100, 139))])
# Field kinds by name, as the checker names them.
SMAC, DMAC, SIP, DIP, SPORT, DPORT = "SourceMAC", "DestMAC", "SourceIP", "DestIP", "SourcePort", "DestPort"


def expected_generated(priority, protocol, direction, a, b, flags):
    """(kind name, low, high, extra) of each field in use, and the record flags."""
    low, high = sorted((a & 0xFFFFFFFF, b & 0xFFFFFFFF))
    # Field 0: bytes 12-15 hold the frame type (host order), the protocol and the
    # selection flags, whose top three bits are cleared before the protocol sets two.
    frame = (0xDF << 24 | protocol << 16 | 0x0800) if protocol else 0x1FFFFFFF
    fields = [["Frame", 0, frame, "00" * 8], ["Interface", 0, 0, "00" * 8], ["Direction", *ANY, "00" * 8]]
    fields += [[name, *ANY, "00" * 8] for name in ("Action", "FilterID", "Status", "Note", "Flags")]
    if direction < 0:
        extra = [SMAC, DMAC]
    else:
        fields[2][1:3] = [direction, direction + 1]
        if direction & 2:
            extra = [SMAC, SIP, DMAC] + ([DIP] if protocol == 1 else [SPORT, DIP, DPORT])
        else:
            extra = [DMAC, DIP, SMAC] + ([SIP] if protocol == 1 else [DPORT, SIP, SPORT])
    fields += [[name, 0, 0, "00" * 8] for name in extra]
    fields[5][1:3] = [low, high]
    if flags & 4:
        fields.append(["PacketSize", *ANY, "00" * 8])
    if flags & 8:
        fields.append(["TimeStamp", 0, 0, "ff" * 8])
    if flags & 16:
        fields.append(["Generated", 0, 0, "ff" * 8])
    if not flags & 3:
        if protocol != 1:
            fields.append(["ClosingRange", 0, 1, "00" * 8])
        fields.append(["ClosingAny", *ANY, "00" * 8])
    record = ["pdu", "syslog"] + (["ignore"] if flags & 2 else []) + (["bypass"] if flags & 1 else [])
    return [tuple(f) for f in fields], record


class Tools(Readers):
    def compile(self, name, body, settings=(), extra=()):
        lines = ["<fset>"] + [f'<SystemSetting name="{n}" value="{v}"/>' for n, v in settings]
        lines += ["<PacketEngine>", *body, "</PacketEngine>", "</fset>"]
        return self.compile_lines(name, lines, extra)


def policies(out):
    return out.dump["records"]["log_policies"]


def lines(out, kind):
    return [line for line in out.stderr.splitlines() if f": {kind}: " in line]


def field_tuples(policy):
    return [(f["name"], f["low"], f["high"], f["extra"]) for f in policy["fields"]]


def presets(t):
    out = t.compile("default", [])
    expect([p["id"] for p in policies(out)] == list(range(106, 99, -1)), "default presets, highest priority first")
    expect([line.split(": note: ")[1] for line in lines(out, "note")][:7]
           == [f"adding preset log policy {i}" for i in range(7)], f"preset notes {out.stderr}")
    again = t.compile("default", [])
    expect(again.bytes == out.bytes, "two runs give identical files")

    out = t.compile("detect_only", [], [("networkDriverGlobalDetectOnlyMode", "true")])
    expect(sorted(p["id"] for p in policies(out)) == list(range(100, 107)) + [116, 117, 126], "detect-only presets")

    out = t.compile("mask", [], [("logRules", "0x10280")])
    expect(sorted(p["id"] for p in policies(out)) == [109, 116], f"a mask gives its presets {policies(out)}")
    expect("adding preset log policy 7" in out.stderr, "a row without a policy is still announced")

    out = t.compile("all_rows", [], [("logRules", "0x1fffffff")])
    built = {p["id"]: p for p in policies(out)}
    expect(sorted(built) == [100 + i for i, row in enumerate(ROWS) if row], f"all rows {sorted(built)}")
    for i, row in enumerate(ROWS):
        if not row:
            continue
        policy = built[100 + i]
        fields, record = expected_generated(*row)
        expect(field_tuples(policy) == fields, f"preset row {i}: {field_tuples(policy)} != {fields}")
        expect(policy["flags"] == record and policy["priority"] == row[0] and policy["memory"] == -1
               and policy["pdu"] == 0 and policy["field_count"] == len(fields), f"preset row {i} record {policy}")
        protocol = row[1]
        expect((policy["frame_type"], policy["protocol"], policy["select_flags"])
               == (("0008", protocol, 0xDF) if protocol else ("ffff", 255, 0x1F)), f"row {i} frame {policy}")
        expect(policy["zero"] == "00" * 15 and all(f["zero"] == "00" * 7 for f in policy["fields"]),
               f"row {i} zero bytes")
    expect(field_tuples(built[121])[5][1:3] == (2 ** 32 - 207, 2 ** 32 - 200), "row 21 orders its bounds")
    expect(len(built[101]["fields"]) == 14, "row 1 has 14 fields")


def ignore_policies(t):
    out = t.compile("ignore", [], [("logRules", "0"), ("ignoreStatus1", "42"), ("ignoreStatus2", "0x10")])
    got = policies(out)
    expect([p["id"] for p in got] == [201, 202], f"ignore policies only {got}")
    for policy, code in zip(got, (42, 16)):
        fields, record = expected_generated(100, 0, -1, code, code, 2)
        expect(field_tuples(policy) == fields and policy["flags"] == record and policy["priority"] == 100,
               f"ignore policy {policy}")
    expect(lines(out, "note")[:2] == ["6: note: adding log ignore policy 1: code=42",
                                      "6: note: adding log ignore policy 2: code=16"], f"ignore notes {out.stderr}")


def fields(t):
    body = [
        '<MacList id="1" items="00:11:22"/>', '<PortList id="2" items="22,23"/>', '<IpList id="3" items="9.9.9.9"/>',
        '<LoggingPolicy id="7" priority="500" memory="960" pdu="5" syslog="false" bypass="0" name="x"'
        ' protocol="6" frameType="0x86dd">',
        '<Field name="Interface" value="aa:bb,cc"/>', '<Field name="SourceMAC" listId="1"/>',
        '<Field name="Direction" value="*"/>', '<Field name="Action" value="3"/>',
        '<Field name="FilterID" from="5"/>', '<Field name="Status" to="9"/>', '<Field name="Note" from="1" to="2"/>',
        '<Field name="DestPort" listId="2"/>', '<Field name="SourcePort" value="80,90-99"/>',
        '<Field name="DestPort" from="1000"/>', '<Field name="DestIP" value="10.0.0.1" mask="255.0.0.0"/>',
        '<Field name="SourceIP" from="1.1.1.1" to="1.1.1.9"/>', '<Field name="DestIP" listId="3"/>',
        '<Field name="PacketSize" value="0x40"/>', '<Field name="TimeStamp" from="0" to="0"/>',
        '<Field ignore="true" name="Nonsense" colour="red" rank="99"/>',
        "</LoggingPolicy>",
    ]
    out = t.compile("fields", body)
    expect(out.returncode == 0, f"fields: {out.stderr}")
    policy = next(p for p in policies(out) if p["id"] == 7)
    expect((policy["priority"], policy["memory"], policy["pdu"], policy["flags"]) == (500, 20, 5, ["pdu"]),
           f"policy attributes {policy}")
    expect((policy["frame_type"], policy["protocol"], policy["select_flags"] & 0xC0) == ("86dd", 6, 0xC0),
           f"frame type in network order {policy}")
    f = policy["fields"]
    names = [x["name"] for x in f]
    expect(names == ["Frame", "Interface", "SourceMAC", "Direction", "Action", "FilterID", "Status", "Note",
                     "DestPort", "SourcePort", "DestPort", "DestIP", "SourceIP", "DestIP", "PacketSize", "TimeStamp",
                     "ClosingRange", "ClosingAny"], f"field kinds {names}")
    expect(f[1]["macs"] == ["aa:bb", "cc"] and f[2]["macs"] == ["00:11:22"], f"MAC fields {f[1]} {f[2]}")
    expect([(x["low"], x["high"]) for x in f[3:8]] == [ANY, (3, 3), (5, 0xFFFFFFFF), (0, 9), (1, 2)],
           f"ranges {f[3:8]}")
    expect(f[8]["ports"] == [[22, 22], [23, 23]] and f[9]["ports"] == [[80, 80], [90, 99]]
           and f[10]["ports"] == [[1000, 65535]], f"port fields {f[8:11]}")
    expect(f[11]["ip_list"] == [1, 0, 1] and f[11]["ip_masks"][0]["mask"] == "255.0.0.0", f"address {f[11]}")
    expect(f[12]["ip_list"] == [2, 1, 0] and f[13]["ip_list"] == [0, 0, 1], f"address lists {f[12]} {f[13]}")
    expect((f[14]["low"], f[14]["high"]) == (64, 64) and (f[15]["low"], f[15]["high"]) == (0, 0),
           "value and from-to")
    full = t.compile("field_limit", ['<LoggingPolicy id="1">'] + ['<Field name="Note"/>'] * 18 + ["</LoggingPolicy>"])
    expect(lines(full, "error") == ["22: error: MAX FIELD LIMIT"], f"closing fields that do not fit {full.stderr}")

    closing = t.compile("closing", [
        '<LoggingPolicy id="1" ignore="1"/>', '<LoggingPolicy id="2" bypass="true"/>',
        '<LoggingPolicy id="3" protocol="1"/>', '<LoggingPolicy id="4" protocol="2"/>', '<LoggingPolicy id="5"/>',
    ], [("logRules", "0")])
    kinds = {p["id"]: [x["name"] for x in p["fields"]] for p in policies(closing)}
    expect(kinds == {1: ["Frame"], 2: ["Frame"], 3: ["Frame", "ClosingAny"],
                     4: ["Frame", "ClosingRange", "ClosingAny"], 5: ["Frame", "ClosingRange", "ClosingAny"]},
           f"closing fields {kinds}")
    expect(all(p["memory"] == -1 and p["flags"][-1:] != ["pdu"] for p in policies(closing)), "memory kept at -1")


def messages(t):
    body = [
        '<LoggingPolicy id="1" memory="959" protocol="256" frameType="65536" colour="red">',
        '<Other name="Status"/>',
        '<Field name="Nothing"/>',
        '<Field value="1"/>',
        '<Field name="Status" from="1" value="2"/>',
        '<Field name="DestPort" value="1" listId="2"/>',
        '<Field name="Status" from="10" to="5"/>',
        "</LoggingPolicy>",
    ]
    out = t.compile("messages", body)
    expect(out.returncode == 1 and out.dump is None, "errors block the file")
    expect(lines(out, "error") == [
        "3: error: invalid protocol", "3: error: invalid frametype", "3: error: unrecognised attribute",
        "3: error: memory is set too low",
        "4: error: unknown log policy element",
        "5: error: unknown log policy field name",
        "6: error: Missing log policy field",
        "7: error: multiple values",
        "8: error: multiple values",
        "9: error: 5 is smaller then 10",
    ], f"messages {out.stderr}")
    more = t.compile("messages2", [
        '<LoggingPolicy id="1">',
        '<Field name="Status" mask="1" shade="2"/>',
        '<Field name="DestMAC" mask="1"/>',
        '<Field name="DestMAC" listId="9"/>',
        '<Field name="SourcePort" mask="1"/>',
        '<Field name="SourcePort" listId="9"/>',
        '<Field rank="8" name="Status"/>',
        "</LoggingPolicy>"])
    expect(lines(more, "error") == [
        "4: error: unrecognised attribute", "4: error: unrecognised attribute",
        "5: error: unrecognised attribute", "6: error: mac list id not previously defined",
        "7: error: unrecognised attribute", "8: error: port list id not previously defined",
        "10: error: Missing field of rank 6", "10: error: Missing field of rank 7",
        "10: error: Missing field of rank 8",
    ], f"list errors and missing ranks {more.stderr}")

    big = ",".join(f"10.{i >> 16 & 255}.{i >> 8 & 255}.{i & 255}" for i in range(65537))
    out = t.compile("iplimit", [f'<IpList id="1" items="{big}"/>',
                                '<LoggingPolicy id="1"><Field name="DestIP" value="1.2.3.4"/></LoggingPolicy>'])
    expect(lines(out, "error") == ["4: error: max iplist limit for log policy reached"], f"ip limit {out.stderr[-300:]}")

    for rank in ("19", "-1", "-2", "4294967295", "20"):
        out = t.compile("rank", ['<LoggingPolicy id="1">', f'<Field rank="{rank}" name="Status"/>',
                                 '<Field rank="0" name="Nothing"/>', "</LoggingPolicy>"])
        expect(out.returncode == 1 and out.dump is None and out.stderr.splitlines()[-1] == "4: error: invalid rank"
               and "errors during parsing" not in out.stderr, f"rank {rank}: {out.stderr}")
    out = t.compile("rank18", ['<LoggingPolicy id="1" ignore="1">'] + ['<Field name="Note"/>'] * 18
                    + ['<Field rank="18" name="Note" value="4"/>', "</LoggingPolicy>"], [("logRules", "0")])
    policy = policies(out)[0]
    expect(out.returncode == 0 and policy["field_count"] == 20 and policy["fields"][19]["name"] == "Note"
           and policy["fields"][19]["low"] == 4, f"rank 18 uses the last field {out.stderr}")
    out = t.compile("toomany", ['<LoggingPolicy id="1">'] + ['<Field name="Note"/>'] * 20 + ["</LoggingPolicy>"])
    expect(out.returncode == 1 and out.stderr.splitlines()[-1] == "23: error: invalid rank", "a 21st field")


def main():
    parser = argparse.ArgumentParser()
    for name in ("kxc", "checker", "nqfread", "work"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--only")
    args = parser.parse_args()
    t = Tools(args)
    os.makedirs(t.work, exist_ok=True)
    for step in (presets, ignore_policies, fields, messages):
        if not args.only or step.__name__ == args.only:
            step(t)
    print(f"{len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
