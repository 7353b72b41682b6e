#!/usr/bin/env python3
"""Packet rules, endpoints, user lists, guest mode, micro tables and the
automatic rules through the built kxc, read back with the checker."""
import argparse
import os
import sys

from kxc_test_support import Readers, expect, failures

ALL_HOURS = "1" * 168


class Tools(Readers):

    def compile(self, name, body, settings=(), extra=(), engine=True):
        """Compiles a policy: settings at the top, body inside a PacketEngine
        (line 3 on when there are no settings)."""
        lines = ["<fset>"] + [f'<SystemSetting name="{n}" value="{v}"/>' for n, v in settings]
        lines += (["<PacketEngine>"] + body + ["</PacketEngine>"]) if engine else body
        lines.append("</fset>")
        return self.compile_lines(name, lines, extra)


def rules(out, automatic=False):
    return [r for r in out.dump["records"]["packet_rules"] if ("automatic" in r["flags2"]) == automatic]


def by_id(out):
    return {r["id"]: r for r in rules(out)}


def errors(out):
    return [line for line in out.stderr.splitlines() if ": error: " in line]


def rule_fields(t):
    body = [
        '<Schedule id="5" name="always" hourOfWeek="%s"/>' % ALL_HOURS,
        '<PacketFilter id="1" filterAction="0" priority="1"/>',
        '<PacketFilter id="2" priority="1" filterAction="0"/>',
        '<PacketFilter id="3" filterAction="1" priority="4"/>',
        '<PacketFilter id="4" priority="4" filterAction="1"/>',
        '<PacketFilter id="5" filterAction="2" priority="3"/>',
        '<PacketFilter id="6" filterAction="3" priority="2"/>',
        '<PacketFilter id="7" filterAction="4" priority="1"/>',
        '<PacketFilter id="8" priority="0" filterAction="5"/>',
        '<PacketFilter id="9" type="1" protocol="4358" protocolNot="true" frameType="0x86dd" frameTypeNot="1"'
        ' interfaces="0x6" packetDirection="1" disableLog="true" scheduleId="5" context="ctx"/>',
        '<PacketFilter id="10" type="2" protocol="6" packetDirection="2" disableLog="false" logData="1"'
        ' logPduFirst="1" logPduPeriod="30" ruleContextId="44"/>',
        '<PacketFilter id="11" log_first_pdu="1" name="a PCAP HDR b"/>',
        '<PacketFilter id="12" name="Allow solicited ICMP replies" protocol="1"><Flags icmpType="8" icmpCode="1"'
        ' anyFlags="1"/></PacketFilter>',
        '<PacketFilter id="13" protocol="1"><Flags icmpType="8" tcpFlags="0x12" not="true" type="x"/></PacketFilter>',
    ]
    top = ['<context id="44" name="ctx"/>', "<PacketEngine>"] + body + ["</PacketEngine>"]
    out = t.compile("rule_fields", top, engine=False)
    expect(out.returncode == 0 and not errors(out)[:-1], f"rule fields: {out.stderr}")
    r = by_id(out)
    actions = {1: (3, 4), 2: (3, 4), 3: (0, 0), 4: (0, 0), 5: (1, 3), 6: (2, 2), 7: (4, 1), 8: (3, 4)}
    for rid, (action, priority) in actions.items():
        expect((r[rid]["action"], r[rid]["priority"]) == (action, priority), f"action of {rid}: {r[rid]}")
    expect(r[8]["flags2"] == ["action_5"] and r[1]["flags2"] == [], "filterAction 5 flag")
    expect(r[1]["interfaces"] == -1 and r[1]["flags"] == ["logging"] and r[1]["frame_type"] == 0, "defaults")
    nine = r[9]
    expect((nine["protocol"], nine["protocol2"], nine["frame_type"], nine["interfaces"], nine["schedule"],
            nine["context"]) == (6, 17, 0x86DD, 6, 1, 1), f"rule 9 fields {nine}")
    expect(nine["flags"] == ["protocol_not", "frame_type_not", "direction", "type_1"], f"rule 9 flags {nine['flags']}")
    ten = r[10]
    expect(ten["flags"] == ["logging"] and ten["flags2"] == ["log_data", "log_first_pdu"]
           and ten["log_pdu_period"] == 30 and ten["context"] == 1 and ten["type"] == 2, f"rule 10 {ten}")
    expect(r[11]["flags2"] == ["pcap_hdr", "log_data"], f"log first pdu without period {r[11]['flags2']}")
    expect((r[12]["icmp_type"], r[12]["icmp_code"]) == (0, 0) and r[12]["flags"] == ["logging"],
           f"solicited ICMP adjustment {r[12]}")
    expect((r[13]["icmp_type"], r[13]["tcp_flags"]) == (8, 0x12)
           and r[13]["flags"] == ["flags_not", "no_icmp_code", "logging"], f"flags element {r[13]}")
    expect(all(x["reserved"] == "00" * 12 for x in rules(out, False) + rules(out, True)), "reserved bytes")
    again = t.compile("rule_fields", top, engine=False)
    expect(again.bytes == out.bytes, "two runs give identical files")

    bad = t.compile("rule_errors", [
        '<PacketFilter id="1" interfaces="0" filterAction="6" scheduleId="9" context="none" ruleContextId="3"/>',
        '<PacketFilter id="2"><Flags colour="red"/><Bogus/></PacketFilter>',
        "<Bogus/>",
    ])
    expect(bad.returncode == 1 and bad.dump is None, "rule errors block the file")
    expect(errors(bad) == [
        "3: error: filter defined for 0 interfaces", "3: error: invalid packet filter action",
        "3: error: schedule list id not previously defined", "3: error: undefined context none",
        "3: error: undefined context 3", "4: error: unrecognised attribute", "4: error: unrecognised element",
        "5: error: unrecognised element",
    ], f"rule errors {bad.stderr}")


def endpoints(t):
    body = [
        '<IpList id="1" items="10.0.0.0/8,1.1.1.1-1.1.1.9"/>', '<ipLIST id="1" items="9.9.9.9"/>',
        '<MacList id="2" items="00:11:22:33:44:55"/>', '<PortList id="3" items="22,100-200"/>',
        '<PacketFilter id="1"><SourceInfo ip="10.1.2.3" ipNot="1" macNot="true" portNot="1" ipType="x"'
        ' macType="y" portType="z"/><DestInfo ip="fe80::1"/></PacketFilter>',
        '<PacketFilter id="2"><SourceInfo ip="10.1.2.3" ipMask="255.255.0.0"/>'
        '<DestInfo ipFrom="10.0.0.1" ipTo="10.0.0.5"/></PacketFilter>',
        '<PacketFilter id="3"><SourceInfo ipListId="1" macListId="2" portListId="3"/>'
        '<DestInfo mac="aa:bb,cc" ports="80,8080-8081"/></PacketFilter>',
    ]
    out = t.compile("endpoints", body)
    expect(out.returncode == 0, f"endpoints: {out.stderr}")
    r = by_id(out)

    def mask(address, m, v6=False):
        e = {"address": address, "mask": m, "ipv6": v6, "flags": int(v6), "reserved": "000000"}
        if not v6:
            e["unused"] = "00" * 24
        return e

    one = r[1]
    expect(one["source"]["ip_masks"] == [mask("10.1.2.3", "255.255.255.255")]
           and one["source"]["negations"] == ["ip_not", "mac_not", "port_not"], f"ip alone {one['source']}")
    ones6 = "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"
    expect(one["dest"]["ip_masks"] == [mask("fe80::1", ones6, True)], f"ipv6 alone {one['dest']}")
    two = r[2]
    expect(two["source"]["ip_masks"] == [mask("10.1.2.3", "255.255.0.0")], f"ip with mask {two['source']}")
    expect([(x["first"], x["last"]) for x in two["dest"]["ip_ranges"]] == [("10.0.0.1", "10.0.0.5")],
           f"from-to {two['dest']}")
    three = r[3]
    expect([x["address"] for x in three["source"]["ip_masks"]] == ["10.0.0.0"]
           and [x["last"] for x in three["source"]["ip_ranges"]] == ["1.1.1.9"], "the first IpList keeps its id")
    expect(three["source"]["macs"] == ["00:11:22:33:44:55"] and three["source"]["ports"] == [[22, 22], [100, 200]],
           f"lists by id {three['source']}")
    expect(three["dest"]["macs"] == ["aa:bb", "cc"] and three["dest"]["ports"] == [[80, 80], [8080, 8081]],
           f"lists by text {three['dest']}")
    expect(len(out.dump["records"]["ip_masks"]) == 5, "the second IpList's entry stays unnamed")

    long_ip = "1" * 300 + ".0.0.1"
    bad = t.compile("endpoint_errors", [
        '<IpList items="1.1.1.1"/>', '<PortList id="4"/>', '<MacList/>',
        '<PacketFilter id="1"><SourceInfo ip="1.1.1.1" ipFrom="2.2.2.2"/><DestInfo ipFrom="1.1.1.1"/></PacketFilter>',
        '<PacketFilter id="2"><SourceInfo ipFrom="1.1.1.1" ipTo="1.1.1.2" ipMask="8"/>'
        '<DestInfo ipListId="9" macListId="9" portListId="9" colour="red"/></PacketFilter>',
        f'<PacketFilter id="3"><SourceInfo ip="{long_ip}"/></PacketFilter>',
    ])
    expect(bad.returncode == 1, "endpoint errors block the file")
    expect(errors(bad) == [
        "3: error: missing id attribute", "4: error: missing items attribute", "5: error: missing id attribute",
        "6: error: multiple ip definitions", "6: error: missing ipTo or ipFrom",
        "7: error: multiple ip definitions", "7: error: mac list id not previously defined",
        "7: error: port list id not previously defined", "7: error: unrecognised attribute",
        "7: error: ip list id not previously defined",
        "8: error: invalid ip - field out of range 1-255",
    ], f"endpoint errors {bad.stderr}")


def user_lists(t):
    body = [
        '<UserList id="1"><User platform="1" name="alice" sid="0102ab"/><User platform="2" name="bob"'
        ' sid="S-1-5" type="x"/><User platform="1" name="carol" sid="abc"/><User name="" sid="01"/>'
        '<User platform="1" name="dan"/></UserList>',
        '<UserList id="2"><User platform="2" name="eve" sid="S-2"/></UserList>',
        '<PacketFilter id="1"><UserInfo localUserListId="1,2" remoteUserListId="2"/></PacketFilter>',
    ]
    out = t.compile("users", body, [("userFwEnabled", "true")])
    expect(out.returncode == 0, f"users: {out.stderr}")
    users = out.dump["records"]["users"]
    expect([(u["name"], u["sid"]) for u in users] == [("alice", "0102ab"), ("bob", b"S-1-5".hex()), ("carol", "ab"),
                                                     ("eve", b"S-2".hex())], f"users {users}")
    rule = by_id(out)[1]
    expect(rule["user_descriptors"] == [[0, 3], [3, 1]] and [u["name"] for u in rule["remote_users"]] == ["eve"],
           f"user descriptors {rule['user_descriptors']}")

    bad = t.compile("user_errors", [
        '<UserList><User platform="3" name="x" sid="01"/><User platform="1" name="y" sid="zz01"/></UserList>',
        '<PacketFilter id="1"><UserInfo localUserListId="" remoteUserListId="7"/></PacketFilter>',
    ], [("userFwEnabled", "TRUE")])
    expect(errors(bad) == [
        "4: error: missing id attribute", "4: error: The user name is in not supported platform",
        "4: error: invalid sid", "5: error: user list id not provided in localUserListId",
        "5: error: user list id not previously defined",
    ], f"user errors {bad.stderr}")

    off = t.compile("users_off", ['<UserList id="1"/>', '<PacketFilter id="1"/>'])
    expect(off.returncode == 1 and off.dump is None and off.stderr.splitlines()[-2:] == [
        "3: error: User-based Firewall not enabled, should not have UserList in the rule", ""],
        f"user list without userFwEnabled {off.stderr}")


def guest_mode(t):
    covering = ('<PacketFilter id="5" filterAction="4" priority="4" protocol="6" packetDirection="1"'
                ' frameType="0x800" context="ctx"><DestInfo ports="4118"/></PacketFilter>')
    settings = [("agentPort", "4118"), ("customizeForceAllowKXA", "true")]
    top = ['<context id="1" name="ctx"/>', "<PacketEngine>", covering, '<PacketFilter id="6"/>', "</PacketEngine>"]
    host = t.compile("host", top, settings, engine=False)
    expect(sorted(by_id(host)) == [5, 6] and "4118" not in str([r["dest"]["ports"] for r in rules(host, True)]),
           "a covering rule cancels the automatic agent rules")
    guest = t.compile("guest", top, settings, ["-g"], engine=False)
    expect(guest.returncode == 0 and sorted(by_id(guest)) == [6], f"guest mode drops the context rule {guest.stderr}")
    auto = rules(guest, True)
    expect(auto[0]["dest"]["ports"] == [[4118, 4118]] and auto[1]["source"]["ports"] == [[4118, 4118]],
           "a dropped rule leaves the automatic agent rules in the file")
    top[2] = covering.replace("</PacketFilter>", '<Flags colour="1"/></PacketFilter>')
    checked = t.compile("guest_children", top, settings, ["-g"], engine=False)
    expect(checked.returncode == 1 and errors(checked) == ["6: error: unrecognised attribute"],
           f"a dropped rule's children are still read {checked.stderr}")


def micro_tables(t):
    bypass = 'filterAction="4" priority="4" frameType="0x800"'
    out = t.compile("micro_all", [
        f'<PacketFilter id="1" {bypass} protocol="6" packetDirection="1"><DestInfo ports="22"/></PacketFilter>',
        f'<PacketFilter id="2" {bypass} protocol="4358"><SourceInfo ports="53"/></PacketFilter>',
        f'<PacketFilter id="3" {bypass} protocol="50"/>',
        f'<PacketFilter id="4" {bypass} protocol="6"><DestInfo ports="1-5" portNot="1"/></PacketFilter>',
        f'<PacketFilter id="5" {bypass} protocol="6"><SourceInfo ports="9-8"/></PacketFilter>',
    ])
    a, b = out.dump["micro"]["micro_a"], out.dump["micro"]["micro_b"]
    expect(out.dump["header"]["micro_count"] == 1 and a[0]["tcp"] == [[22, 22]] and a[0]["udp"] == [],
           f"port bypass with direction {a}")
    expect(b[0]["tcp"] == [[53, 53]] and b[0]["udp"] == [[53, 53]] and b[0]["protocols"] == [[0, 0], [50, 50]],
           f"two protocols and the ip bypass {b}")
    expect("bypass rule 3 will be handled by micro packet filter as ip bypass" in out.stderr.splitlines()
           and "note: bypass rule 1 will be handled by micro packet filter as port bypass" in out.stderr, out.stderr)

    out = t.compile("micro_bits", [
        f'<PacketFilter id="1" {bypass} protocol="6" packetDirection="1" interfaces="0x6"><DestInfo ports="22"/>'
        "</PacketFilter>",
        f'<PacketFilter id="2" {bypass} protocol="17" interfaces="0x8"><SourceInfo ports="7"/></PacketFilter>',
        f'<PacketFilter id="3" {bypass} protocol="17" packetDirection="1"><DestInfo ports="99"/></PacketFilter>',
    ])
    a, b = out.dump["micro"]["micro_a"], out.dump["micro"]["micro_b"]
    expect(out.dump["header"]["micro_count"] == 4 and out.dump["header"]["interface_map"][:4] == [1, 2, 3, 0],
           f"tables per bit {out.dump['header']['interface_map'][:4]}")
    expect(a[1]["tcp"] == a[2]["tcp"] == [[22, 22]] and a[1]["udp"] == a[3]["udp"] == [[99, 99]]
           and a[3]["tcp"] == [] and b[3]["udp"] == [[7, 7]] and b[1]["udp"] == [], f"chosen interfaces {a} {b}")

    stays_out = [
        '<PacketFilter id="1" filterAction="4" priority="4" protocol="6"><SourceInfo ports="1" ip="1.1.1.1"/>'
        "</PacketFilter>",
        f'<Schedule id="1" hourOfWeek="{ALL_HOURS}"/>',
        f'<PacketFilter id="2" {bypass} protocol="6" scheduleId="1"><SourceInfo ports="2"/></PacketFilter>',
        f'<PacketFilter id="3" {bypass} protocol="6"><SourceInfo ports="3"/><Flags tcpFlags="2"/></PacketFilter>',
        f'<PacketFilter id="4" {bypass} protocol="6"><SourceInfo ports="4" mac="00:11"/></PacketFilter>',
        '<PacketFilter id="5" filterAction="4" priority="4" frameType="0x86dd" protocol="6"><SourceInfo ports="5"/>'
        "</PacketFilter>",
        f'<PacketFilter id="6" {bypass} protocol="6" protocolNot="1"><SourceInfo ports="6"/></PacketFilter>',
        f'<PacketFilter id="7" {bypass} protocol="6"><SourceInfo ports="7"/><DestInfo ports="8"/></PacketFilter>',
        f'<PacketFilter id="8" {bypass} protocol="6"><SourceInfo ports="8" ipNot="1"/></PacketFilter>',
        f'<PacketFilter id="9" {bypass} protocol="1"><SourceInfo ports="9"/></PacketFilter>',
    ]
    out = t.compile("micro_out", stays_out)
    micro = out.dump["micro"]
    expect(micro["micro_a"][0] == micro["micro_b"][0] == {"protocols": [], "tcp": [], "udp": []},
           f"disqualified rules {micro}")
    # A priority above 4 sorts first and ends the walk before any bypass rule.
    out = t.compile("micro_stop", ['<PacketFilter id="1" filterAction="2" priority="5"/>',
                                   f'<PacketFilter id="2" {bypass} protocol="6"><SourceInfo ports="11"/></PacketFilter>'])
    expect(out.dump["micro"]["micro_b"][0]["tcp"] == [], "the walk stops at the first other rule")


def automatic_rules(t):
    out = t.compile("auto", ['<PacketFilter id="1"/>'],
                    [("agentPort", "4118,0x1017x"), ("managerPort", "4119"), ("forceAllowDhcpDns", "1")])
    expect(out.returncode == 0 and errors(out) == ["9: error: error in agent port list"], f"auto {out.stderr}")
    auto = rules(out, True)
    shape = [(r["protocol"], r["frame_type"], r["dest"]["ports"], r["source"]["ports"], r["flags"], r["tcp_flags"])
             for r in auto]
    expect(shape == [
        (6, 0x800, [[4118, 4118]], [], ["any_flags", "direction", "type_1"], 0),
        (6, 0x800, [], [[4118, 4118]], ["any_flags", "type_1"], 0),
        (6, 0x800, [[4119, 4119]], [], ["any_flags", "direction", "type_1"], 0),
        (6, 0x800, [], [[4119, 4119]], ["any_flags", "type_1"], 0),
        (6, 0x800, [[4119, 4119]], [], ["any_flags", "type_1"], 0),
        (6, 0x800, [], [[4119, 4119]], ["flags_not", "direction", "type_1"], 2),
        (0, 0x806, [], [], ["any_flags", "type_1"], 0),
        (0, 0x806, [], [], ["any_flags", "direction", "type_1"], 0),
        (17, 0x800, [[53, 53]], [], ["any_flags", "type_1"], 0),
        (17, 0x800, [], [[53, 53]], ["any_flags", "direction", "type_1"], 0),
        (1, 0x800, [], [], ["direction", "type_1"], 0),
    ], f"automatic rules {shape}")
    expect(all((r["action"], r["priority"], r["interfaces"], r["type"], r["flags2"]) == (2, 4, -1, 1, ["automatic"])
               for r in auto), "automatic rule fields")
    expect(auto[-1]["icmp_type"] == 3 and auto[-1]["icmp_code"] == 4, "ICMP type 3 code 4")

    stateful = '<InterfaceConfig interface="0" EnableUDPStatefulInspection="true"/>'
    for value, dns, dhcp in (("0", 0, 0), ("1", 1, 0), ("2", 1, 4)):
        out = t.compile("dhcp" + value, [stateful, "<PacketEngine>", '<PacketFilter id="1"/>', "</PacketEngine>"],
                        [("agentPort", "1"), ("forceAllowDhcpDns", value), ("forceAllowIcmpT3C4", "0")],
                        engine=False)
        auto = rules(out, True)
        ports = [r["dest"]["ports"] + r["source"]["ports"] for r in auto if r["protocol"] == 17]
        expect(len([p for p in ports if p == [[53, 53]]]) == dns and len(ports) - dns == dhcp,
               f"forceAllowDhcpDns {value}: {ports}")
        expect(all(r["protocol"] != 1 for r in auto), "forceAllowIcmpT3C4 0 gives no ICMP rule")
        if value == "2":
            dhcp_rules = [r for r in auto if r["protocol"] == 17][1:]
            expect([(r["frame_type"], r["source"]["ports"], r["dest"]["ports"], "direction" in r["flags"])
                    for r in dhcp_rules] == [
                (0x800, [[68, 68]], [[67, 67]], False), (0x800, [[67, 67]], [[68, 68]], True),
                (0x86DD, [[546, 546]], [[547, 547]], False), (0x86DD, [[547, 547]], [[546, 546]], True)],
                f"DHCP pairs {dhcp_rules}")
    off = '<InterfaceConfig interface="1" EnableUDPStatefulInspection="false"/>'
    out = t.compile("dns_mirror", [stateful, off, "<PacketEngine>", '<PacketFilter id="1"/>', "</PacketEngine>"],
                    [("agentPort", "1")], engine=False)
    expect(len([r for r in rules(out, True) if r["protocol"] == 17 and [[53, 53]] in
                (r["dest"]["ports"], r["source"]["ports"])]) == 2, "UDP stateful off mirrors the DNS rule")

    out = t.compile("all_open", [], [("agentPort", "4118")], engine=False)
    micro = out.dump["micro"]
    expect(micro["micro_a"][0] == micro["micro_b"][0] == {"protocols": [[0, 255]], "tcp": [[0, 65535]], "udp": []}
           and all(r["protocol"] != 6 for r in rules(out, True)), f"all-open table 0 {micro}")
    out = t.compile("no_agent", [])
    expect(out.returncode == 0 and errors(out) == ["5: error: agent port not defined"], f"no agent port {out.stderr}")


def main():
    parser = argparse.ArgumentParser()
    for name in ("kxc", "checker", "nqfread", "work"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--only")
    args = parser.parse_args()
    t = Tools(args)
    os.makedirs(t.work, exist_ok=True)
    for step in (rule_fields, endpoints, user_lists, guest_mode, micro_tables, automatic_rules):
        if not args.only or step.__name__ == args.only:
            step(t)
    print(f"{len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
