#!/usr/bin/env python3
"""The bridge's forwarding commands as the host agent sends them: the real
bridge in rt_harness, the neighbour modules replaced by probes with scripted
replies, the requests sent with kxagent_client. Each row names what the probe
must have received (event, source, payload bytes) and what the agent gets
back (result code and body)."""
import argparse
import json
import os
import struct
import subprocess
import sys
import tempfile
import time

import cmd_server_test
from cmd_server_test import Harness

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


def vm_field(vm):
    raw = vm.encode()[:47]
    return raw + b"\0" * (48 - len(raw))


VM = "vm-rows-1"
SAP_COUNTERS = struct.pack("<6q", 1, 2, 3, 1700000000, 5, 6)
# An application-control status record of 64 bytes whose length field (at
# 56) says 60.
AC_STATUS = b"S" * 56 + struct.pack("<I", 60) + b"T" * 4

PROBES = {
    "232000": ["reply=232001:int:7", "reply=232002:int:0"],
    "525800": ["reply=525801:int:2", "reply=525802:int:0", "reply=525805:text:INV-TEXT",
               "reply=525806:hex:0a0b0c", "reply=525804:hex:" + AC_STATUS.hex()],
    "596000": ["reply=596001:int:6", "reply=596007:text:BASELINE"],
    "564000": ["reply=564004:hex:" + SAP_COUNTERS.hex()],
    "57D000": ["reply=57d001:text:IND:max", "reply=57d002:hex:41ff:2", "reply=57d005:hex:4f4b:2"],
    "54B000": ["reply=54b001:text:RECOMMEND:9"],
}

# Profile 2, status 1, integrity profile 5, integrity status 0, rc-scan 3,
# flag, SAP out of date, driver reason 4 (reported 9), fallback.
STATUS_WORDS = [2, 1, 5, 0, 3, 1, 1, 4, 1]
STATUS_TEXT = ('<AmStatus statusFlag="true" scanStatus="1" scanType="1" imScanStatus="0" '
               'imScanType="1" rcScanStatus="3" sapAdapterOutOfDate="true" '
               'driverOfflineReason="9" driverFallback="true"/>')

# code, request arguments, probe id, event, source, payload hex (None: no
# event), rc, body (bytes; None: not checked)
ROWS = [
    (4, ["--vm", VM], "232000", "0x232001", "0x132000",
     (vm_field(VM) + struct.pack("<ii", 2, 2) + b"\0" * 8).hex(), 7, None),
    (16, ["--vm", VM], "232000", "0x232001", "0x132000",
     (vm_field(VM) + struct.pack("<ii", 5, 3) + b"\0" * 8).hex(), 7, None),
    (6, ["--vm", VM], "232000", "0x232002", "0x132000",
     (vm_field(VM) + struct.pack("<i", 2)).hex(), 0, None),
    (12, ["--vm", VM], "232000", "0xffffc06", "0x100400", (VM.encode() + b"\0").hex(), 0, None),
    (24, ["--vm", VM, "--body", "0123456789"], "525800", "0x525801", "0x132000",
     (b"0123456789" + b"\0" * 1530).hex(), 2, None),
    (26, ["--vm", VM, "--body", "rules"], "525800", "0x525802", "0x132000", b"rules".hex(), 0,
     None),
    (25, ["--vm", VM, "--body", "q"], "525800", "0x525805", "0x132000", b"q".hex(), 0,
     b"INV-TEXT\0"),
    (29, ["--vm", VM], "525800", "0x525806", "0x132000", "", 0, b"\x0a\x0b\x0c"),
    (28, ["--vm", VM, "--body", "st"], "525800", "0x525804", "0x132000", b"st".hex(), 0,
     AC_STATUS[:60]),
    (34, ["--vm", VM, "--body", "cfg"], "596000", "0x596001", "0x132000", b"cfg".hex(), 6, None),
    (34, ["--vm", VM], None, None, None, None, -1, None),
    (42, ["--vm", VM, "--body", "ignored"], "596000", "0x596002", "0x132000", "", -1, None),
    (47, ["--vm", VM, "--body", "b"], "596000", "0x596007", "0x132000", b"b".hex(), 0,
     b"BASELINE\0"),
    (48, [], "564000", "0x564004", "0x132000", "", 0,
     b'{"session":1,"sessionRejected":2,"sessionTotal":3,"sessionLastTime":1700000000,'
     b'"scanTotal":5,"scanLastTime":6}'),
    (31, ["--body", "i"], "57D000", "0x57d001", "0x132000", b"i".hex(), 0, b"IND"),
    (32, ["--body", "a"], "57D000", "0x57d002", "0x132000", b"a".hex(), 0, b""),
    (40, ["--body", "c"], "57D000", "0x57d005", "0x132000", b"c".hex(), 0, b"OK"),
    (40, [], None, None, None, None, -1, None),
    (18, ["--vm", VM, "--body", "scan?"], "54B000", "0x54b001", "0x100400", None, 0,
     b"RECOMMEND"),
    (20, ["--int", "1"], "564000", "0x564002", "0x132000", struct.pack("<i", 1).hex(), 0, None),
    (17, ["--vm", VM, "--body", "../x"], None, None, None, None, -1, None),
    (49, ["--vm", VM, "--body", "../etc"], None, None, None, None, -1, None),
    (36, [], None, None, None, None, -1, None),
]


def lines_of(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


def client(path, work, *request):
    run = subprocess.run([path, "--dir", work, "--hex-out", *request], capture_output=True,
                         text=True, timeout=60)
    return run.returncode, run.stdout


def parse_reply(out):
    lines = out.splitlines()
    if not lines or not lines[0].startswith("seq="):
        return None, None
    fields = dict(part.split("=") for part in lines[0].split())
    body = bytes.fromhex(lines[1]) if len(lines) > 1 else b""
    return int(fields["rc"]), body


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--harness", required=True)
    parser.add_argument("--client", required=True)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="kx_rows_") as root:
        work = os.path.join(root, "work")
        journal = os.path.join(root, "journal")
        os.makedirs(journal)
        os.makedirs(work)
        extra = []
        for probe, replies in PROBES.items():
            extra += ["-s", f"{probe}=payload=2048," + ",".join(replies)]
        # The observer answers the dispatcher's VM query with the status words
        # and sees the pattern update.
        extra += ["-s", "7ff000=register=119009/1/0/0+11900F/1/0/0,reply=119009:words:"
                  + "+".join(str(w) for w in STATUS_WORDS)]
        cmd_server_test.HARNESS = args.harness
        h = Harness(work, journal=journal, extra=extra, options=("-P", "1", "-m", "0"))
        proc = h.proc

        def harness(line):
            if proc.poll() is not None:
                return "harness gone"
            return h.run(line)

        check(h.wait_for_socket(30), "the command socket is there")

        for code, request, probe, event, source, payload, rc, body in ROWS:
            name = f"code {code} {request}"
            seen = {p: len(lines_of(os.path.join(journal, f"probe_{p.lower()}"))) for p in PROBES}
            status, out = client(args.client, work, "request", "--code", str(code), *request)
            got_rc, got_body = parse_reply(out)
            check(got_rc == rc, f"{name}: rc {got_rc}, expected {rc} ({out!r})")
            if body is not None:
                check(got_body == body, f"{name}: body {got_body!r}, expected {body!r}")
            received = {}
            for p in PROBES:
                new = lines_of(os.path.join(journal, f"probe_{p.lower()}"))[seen[p]:]
                received[p] = [l for l in new if " receive " in f" {l}"]
            if probe is None:
                check(all(not r for r in received.values()), f"{name}: no event sent: {received}")
                continue
            lines = received[probe]
            check(len(lines) == 1, f"{name}: one event to {probe}: {lines}")
            if len(lines) != 1:
                continue
            line = lines[0]
            check(f" {event} {source} 1 " in line, f"{name}: {event} from {source}: {line}")
            if payload is not None:
                size = len(payload) // 2
                expected = f"size={size}" + (f" hex={payload}" if size else "")
                check(expected in line, f"{name}: payload {expected}: {line}")

        # Codes 7 and 10: the status through the dispatcher, the daemon's
        # modules all started.
        status, out = client(args.client, work, "status", VM)
        check(parse_reply(out) == (0, STATUS_TEXT.encode()), f"code 7: {out!r}")
        status, out = client(args.client, work, "kxva-status")
        check(parse_reply(out) == (0, b'<KxvaStatus kxamModulesReady="true"/>'),
              f"code 10: {out!r}")

        # Code 9 links the patterns beside the working directory, then tells
        # the dispatcher's receivers from the core.
        os.makedirs(os.path.join(root, "patterns"))
        open(os.path.join(root, "patterns", "p1.ptn"), "w").close()
        observed = len(lines_of(os.path.join(journal, "status")))
        status, out = client(args.client, work, "update-pattern")
        check(parse_reply(out)[0] == 0, f"code 9 answers 0: {out!r}")
        check(os.path.islink(os.path.join(work, "p1.ptn"))
              and os.readlink(os.path.join(work, "p1.ptn")) == "../patterns/p1.ptn",
              "code 9 links the pattern")
        fanned = [l for l in lines_of(os.path.join(journal, "status"))[observed:]
                  if l.startswith("receive ")]
        check(any(" 0x11900f 0x100400 1" in l for l in fanned), f"0x11900F from the core: {fanned}")

        # Codes 37 and 38: the kernel hook writes its list to the path.
        for code in (37, 38):
            target = os.path.join(root, f"top{code}.json")
            status, out = client(args.client, work, "request", "--code", str(code), "--body",
                                 target)
            check(parse_reply(out)[0] == 0, f"code {code} answers 0: {out!r}")
            try:
                with open(target) as f:
                    json.load(f)
            except (OSError, ValueError) as err:
                check(False, f"code {code} leaves JSON at the path: {err}")

        # Code 8 queues the reload of scan control for the core.
        status, out = client(args.client, work, "request", "--code", "8")
        check(parse_reply(out)[0] == 0, f"code 8 answers 0: {out!r}")
        time.sleep(0.3)
        cores = harness("cores") if proc.poll() is None else ""

        check("0x100402" in cores.lower() or "100402" in cores.lower(),
              f"0x100402 reached the core: {cores}")

        # Notifications: kept once, fetched in order, gone after the fetch and
        # after the machine's deletion.
        for text in ("first", "second", "first"):
            client(args.client, work, "request", "--code", "19", "--vm", "vm-n", "--body", text)
        fetched = harness("inject 13200D 132000 notify vm-n")
        check(fetched.endswith("texts=2 [first] [second]"), f"fetch: {fetched}")
        fetched = harness("inject 13200D 132000 notify vm-n")
        check(fetched.endswith("texts=0"), f"second fetch: {fetched}")
        client(args.client, work, "request", "--code", "19", "--vm", "vm-n", "--body", "late")
        client(args.client, work, "delete-vm", "vm-n")
        fetched = harness("inject 13200D 132000 notify vm-n")
        check(fetched.endswith("texts=0"), f"fetch after the deletion: {fetched}")

        try:
            h.stop(60)
        except (BrokenPipeError, ValueError):
            h.kill()
        if proc.returncode != 0 or failures:
            sys.stderr.write(h.log()[-4000:])
        check(proc.returncode == 0, f"harness exit {proc.returncode}")

    if failures:
        print(f"{len(failures)} failure(s)", file=sys.stderr)
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
