#!/usr/bin/env python3
"""System settings through the built kxc and the checker's dump, their
diagnostics, and the five packet-side entry tables as the text readers fill
them (written by packet_texts_sample)."""
import argparse
import os
import shutil
import subprocess
import sys

from kxc_test_support import Readers, expect, failures

# Slot defaults 0-163, in slot order.
DEFAULTS = [60000, 1000, 20000, 60000, 120000, 120000, 1000, 10800000, 30000, 10000, 60000, 10000, 10000, 20000, 20000, 0, 0, 10000, 1000, 1, 0, 1, 1, 0, 0, 1, 0, 3600000, 100, 4096, 16182, 500000, 1000000, 500000, 1000000, 10000, 20000, 1000, 10, 100, 0, 10000, 0, 0, 0, 8, 1, 0, 0, 60, 1500, 0, 0, 10000, 8, 2, 0, 0, 0, 0, 0, 0, 0, 1000, 0, 0, 0, 0, -1, 0, 0, 0, 60, 120, 2500, 86400000, 1, 1, 1, 1, 1, 1, 60000, 1, 0, 0, 1, 1, 1, 1, 0, 0, 1, 0, 1, -999, -1, 0, 0, 3, 0, 0, 3, 3, 3, 3, 3, 0, 0, 0, 3, 3, 3, 20, 3, 0, 3, 3, 0, 1, 0, 0, 0, 0, 0, 0, 10, 0, 0, 10000, 0, 0, 0, 0, 200000, 0, 8192, 8192, 0, 0, 1, 0, 0, 10, 1800, 0, 50, 65536, 65536, 0, 0, 0, 0, 0, 0, 30, 500000, 0, 0, 0, 0, 3, 250000, 500000]


class Tools(Readers):
    def __init__(self, args):
        super().__init__(args)
        self.sample = os.path.abspath(args.sample)

    def dir(self, name):
        path = os.path.join(self.work, name)
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
        return path

    def compile(self, d, name, settings, extra=()):
        """Writes a policy of SystemSetting lines (line 2 on) and compiles it."""
        lines = ["<fset>", *settings, "</fset>"]
        with open(os.path.join(d, name + ".xml"), "w") as f:
            f.write("\n".join(lines) + "\n")
        return subprocess.run([self.kxc, "-r", *extra, "-c", name + ".xml"], cwd=d, capture_output=True,
                              text=True, timeout=120)



def setting(name, value):
    return f'<SystemSetting name="{name}" value="{value}"/>'


def defaults(t):
    d = t.dir("defaults")
    out = t.compile(d, "pol", [])
    expect(out.returncode == 0, f"empty policy: {out.stderr}")
    dump = t.dump(os.path.join(d, "pol.nqf"))
    expect(dump["header"]["settings_word"] == 1024, "settings word")
    # A policy without packet rules or content types turns these off after parsing.
    derived = {20, 76, 77, 85, 86, 87, 88, 90, 91}
    expect(dump["header"]["slots"][:164] == [0 if s in derived else v for s, v in enumerate(DEFAULTS)],
           "every slot at its default")
    expect(dump["header"]["slots"][164:] == [0] * 860, "slots past 163 are 0")
    named = dump["settings_by_name"]
    expect(named["logNodeMax"] == named["nodeMax"] == 10000 and named["maxConnectionsTcp:full"] == 1000000
           and named["standbySecret1:high"] == 0 and named["reassemblyOverlapFragAct"] == -1
           and named["tcpPAWSWindow"] == -999, "names of shared, full and high slots")
    expect(dump["settings"][29] == {"slot": 29, "names": [], "value": 4096}, f"unnamed slot {dump['settings'][29]}")


def values(t):
    d = t.dir("values")
    settings = [
        setting("MAXIPFRAG", "0x20"), setting("logsPerSec", "010"), setting("timeoutudp", "123"),
        setting("TimeoutIcmp", "5"), setting("TIMEOUTICMP", "7"),
        setting("nodeMax", "5"), setting("logNodeMax", "6"),
        setting("tcpSilentRst", "TrUe"), setting("PASSNULLIP", "FALSE"),
        setting("checkEvasiveRetransmit", "TRUE"), setting("checkTcpChecksum", "2"),
        setting("checkPAWS", "1"), setting("checkPAWS", "-1"), setting("checkTCPZeroFlags", "false"),
        setting("checkTcpPAWSZero", "0"), setting("checkTCPUrgentFlags", "3"),
        setting("standbySecret1", "0x123456789"), setting("standbyDestIp", "10.1.2.3"),
        setting("standbyAdapter", "4294967295"),
        setting("maxConnectionsTcp", "1000"), setting("maxConnectionsIcmp", "4000000000"),
        setting("pduStatefulPeriod", "2500"), setting("failureHandlingMode", "4"),
        setting("securityPosture", "2"),
    ]
    out = t.compile(d, "pol", settings)
    expect(out.returncode == 0, f"settings policy: {out.stderr}")
    nqf = os.path.join(d, "pol.nqf")
    expect(t.check(nqf) == 0 and t.read(nqf) == 0, "settings file passes the checker and nqfread")
    n = t.dump(nqf)["settings_by_name"]
    want = {"MAXIPFRAG": 32, "logsPerSec": 8, "TIMEOUTUDP": 123, "TIMEOUTICMP": 7, "nodeMax": 6,
            "tcpSilentRst": 1, "PASSNULLIP": 0, "checkEvasiveRetransmit": 3, "checkTcpChecksum": 0,
            "checkPAWS": 1, "checkTCPZeroFlags": 0, "checkTcpPAWSZero": 0, "checkTCPUrgentFlags": 0,
            "standbySecret1": 0x23456789, "standbySecret1:high": 1,
            "standbyDestIp": int.from_bytes(bytes([10, 1, 2, 3]), "little"), "standbyAdapter": -1,
            "maxConnectionsTcp": 800, "maxConnectionsTcp:full": 1000,
            "maxConnectionsIcmp": 3200000000 - 2 ** 32, "maxConnectionsIcmp:full": 4000000000 - 2 ** 32,
            "maxConnectionsPacketizedCleanup": 40000000, "pduStatefulPeriod": 2,
            "failureHandlingHardLimitsExceeded": 3, "failureHandlingSystemErrors": 3,
            "checkRSTnoconnection": 0, "sslRawInspectionDepth": 1}
    for name, value in want.items():
        expect(n[name] == value, f"{name}: {n[name]} != {value}")

    out = t.compile(d, "ip", [setting("standbyDestIp", "10.1.2"), setting("maxConnectionsTcp", "100")])
    n = t.dump(os.path.join(d, "ip.nqf"))["settings_by_name"]
    expect(n["standbyDestIp"] == -1, "an unreadable ip gives all ones")
    expect(n["maxConnectionsPacketizedCleanup"] == 10, "the cleanup slot only rises")
    first = open(os.path.join(d, "pol.nqf"), "rb").read()
    t.compile(d, "pol", settings)
    expect(open(os.path.join(d, "pol.nqf"), "rb").read() == first, "two runs give identical files")


def diagnostics(t):
    d = t.dir("diagnostics")
    settings = [
        setting("BLOCKIPV6", "yes"),
        setting("checkPAWS", "7"),
        setting("checkFragmentedPackets", "abc"),
        setting("maxConnectionsUdp", "5"),
        '<SystemSetting name="x"/>',
        "<SystemSetting/>",
        '<SystemSetting NAME="TIMEOUTUDP" Value="1" colour="red"/>',
        setting("noSuchSetting", "12"),
        setting("standbySecret2", "0x1122334455667788zz"),
    ]
    out = t.compile(d, "pol", settings, ["-s"])
    expect(out.returncode == 1 and not os.path.exists(os.path.join(d, "pol.nqf")), "errors block the file")
    expect(out.stderr.splitlines() == [
        "2: error: invalid syntax for bool true/false setting",
        "3: error: invalid check setting value",
        "4: error: invalid check setting value",
        "5: error: invalid throttle setting",
        "6: error: invalid system setting",
        "7: error: invalid system setting",
        "8: note: unrecognised attribute",
        "9: note: unrecognised system setting noSuchSetting=12",
        "6 errors during parsing",
    ], f"diagnostics: {out.stderr}")
    shown = out.stdout + out.stderr
    stats = os.path.join(d, "kxc.stats")
    if os.path.exists(stats):
        shown += open(stats, errors="replace").read()
    for secret in ("1122334455667788", str(0x1122334455667788), str(0x55667788), str(0x11223344)):
        expect(secret not in shown, f"the secret {secret} was shown")

    out = t.compile(d, "ok", [setting("standbySecret2", "0x1122334455667788zz")], ["-s"])
    expect(out.returncode == 0, f"secret with trailing junk compiles: {out.stderr}")
    shown = out.stdout + out.stderr + open(stats, errors="replace").read()
    expect("1122334455667788" not in shown and str(0x55667788) not in shown, "secret not shown on success")
    n = t.dump(os.path.join(d, "ok.nqf"))["settings_by_name"]
    expect(n["standbySecret2"] == 0x55667788 and n["standbySecret2:high"] == 0x11223344,
           "the secret stays in the file where the format puts it")


def tables(t):
    d = t.dir("tables")
    nqf = os.path.join(d, "texts.nqf")
    out = subprocess.run([t.sample, nqf], capture_output=True, text=True)
    expect(out.returncode == 0, f"sample: {out.stderr}")
    expect(t.check(nqf) == 0, "texts file passes the checker")
    expect(t.read(nqf) == 0, "texts file passes nqfread")
    r = t.dump(nqf)["records"]
    zero4 = "00" * 24

    def v4(address, mask):
        return {"address": address, "mask": mask, "ipv6": False, "flags": 0, "reserved": "000000",
                "unused": zero4}

    def v6(address, mask):
        return {"address": address, "mask": mask, "ipv6": True, "flags": 1, "reserved": "000000"}

    ones6 = "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"
    expect(r["ip_masks"] == [
        v4("10.0.0.1", "255.255.255.255"), v4("10.0.0.0", "255.0.0.0"), v4("10.0.0.0", "255.0.0.0"),
        v4("10.0.0.0", "255.255.0.0"), v6("::1", ones6), v6("fe80::", "ffc0::"), v6("::", "::"),
        v6("::ffff:c0a8:102", ones6),
    ], f"ip_masks {r['ip_masks']}")
    expect(r["ip_ranges"] == [
        {"first": "10.0.0.1", "last": "10.0.0.9", "ipv6": False, "flags": 0, "reserved": "000000", "unused": zero4},
        {"first": "2001:db8::1", "last": "2001:db8::ff", "ipv6": True, "flags": 1, "reserved": "000000"},
    ], f"ip_ranges {r['ip_ranges']}")
    expect(r["port_ranges"] == [[80, 80], [443, 450], [80, 79], [16, 16]], f"ports {r['port_ranges']}")
    expect(r["macs"] == [{"length": 7, "address": "00:11:22:33:44:55:66", "bytes": "0011223344556600"},
                         {"length": 2, "address": "aa:bb", "bytes": "aabb000000000000"}], f"macs {r['macs']}")
    expect([s["hours"] for s in r["schedules"]] == [[], list(range(168)), [0, 10], [167]]
           and all(s["reserved"] == "000000" for s in r["schedules"]), f"schedules {r['schedules']}")


def main():
    parser = argparse.ArgumentParser()
    for name in ("kxc", "checker", "nqfread", "sample", "work"):
        parser.add_argument("--" + name, required=True)
    t = Tools(parser.parse_args())
    os.makedirs(t.work, exist_ok=True)
    for step in (defaults, values, diagnostics, tables):
        step(t)
    print(f"{len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
