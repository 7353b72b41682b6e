#!/usr/bin/env python3
"""The agent bridge as the host agent meets it: the real module hosted by
rt_harness, its command server driven with kxagent_client and, where a test
needs a connection's bytes under its own control, with a plain socket (the
request header is written out here byte by byte); its reports received with
kxagent_client's listener."""
import argparse
import json
import os
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import time
import unittest

HARNESS = None
CLIENT = None
BRIDGE = "liborvd_cmd_handler.so:132000"
# The hang-test receiver holds code 39's send this long: the seam that keeps
# a connection inside an operation.
HOLD_MS = 1500
# The platform, the log mask and the hang-test receiver.
DEFAULT_OPTIONS = ("-P", "1", "-m", "0xff", "-s", f"600400=reply=600401:delay:{HOLD_MS}")


def u32(n):
    return n.to_bytes(4, "little")


def request(seq, code, data_len=0, vm=b""):
    return u32(1) + u32(seq) + u32(code) + vm + b"\0" * (48 - len(vm)) + u32(data_len) + u32(0)


def read_exact(sock, size):
    data = b""
    while len(data) < size:
        chunk = sock.recv(size - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def response(sock):
    """(seq, rc, len) or None when the server closed."""
    raw = read_exact(sock, 12)
    if raw is None:
        return None
    return (int.from_bytes(raw[0:4], "little"), int.from_bytes(raw[4:8], "little", signed=True),
            int.from_bytes(raw[8:12], "little"))


def closed_by_server(sock, within):
    """True when the server ends the stream (or resets it) within the time."""
    sock.settimeout(within)
    try:
        return sock.recv(1) == b""
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


class Harness:
    """rt_harness hosting the real bridge in a work dir of its own; options
    replace the default platform, log mask and hang-test receiver."""

    def __init__(self, work, warm=True, bridge_args="", extra=(), journal=None,
                 options=DEFAULT_OPTIONS):
        self.work = work
        self.log_path = os.path.join(work, "harness.err")
        args = [HARNESS, *options, "-d", work, "-x", BRIDGE,
                *(["-j", journal] if journal else []), *extra]
        if bridge_args:
            args += ["-s", f"132000={bridge_args}"]
        if warm:
            args.append("-W")
        self.err = open(self.log_path, "w")
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=self.err, text=True, bufsize=1)
        self.socket = os.path.join(work, "am_cmd_socket")

    def run(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        while True:
            answer = self.proc.stdout.readline().rstrip("\n")
            # The bridge prints its start and stop on the standard output.
            if answer not in ("cmd_handler_module_start()", "cmd_handler_module_stop()"):
                return answer

    def stop(self, timeout=30):
        """The time the stop took and the harness's exit status."""
        start = time.monotonic()
        answer = self.run("stop")
        took = time.monotonic() - start
        status = self.proc.wait(timeout)
        self.err.close()
        return answer, took, status

    def log(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def wait_for_socket(self, seconds=10):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if os.path.exists(self.socket):
                return True
            if self.proc.poll() is not None:
                return os.path.exists(self.socket)
            time.sleep(0.02)
        return False

    def connect(self):
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        sock.settimeout(10)
        try:
            sock.connect(self.socket)
        except OSError:
            sock.close()
            raise
        return sock

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for stream in (self.proc.stdin, self.proc.stdout, self.err):
            if not stream.closed:
                # A line the gone harness never read is dropped.
                try:
                    stream.close()
                except BrokenPipeError:
                    pass


def client(*args, timeout=30):
    return subprocess.run([sys.executable, CLIENT, *args], capture_output=True, text=True,
                          timeout=timeout)


class Server(unittest.TestCase):
    def setUp(self):
        # Short paths: a UNIX socket path holds at most 107 bytes.
        self.work = tempfile.mkdtemp(prefix="kxcs")
        self.addCleanup(shutil.rmtree, self.work, True)

    def start(self, **kwargs):
        harness = Harness(self.work, **kwargs)
        self.addCleanup(harness.kill)
        if kwargs.get("warm", True):
            self.assertTrue(harness.wait_for_socket(), harness.log())
        return harness

    def clean_stop(self, harness, bound=6.0):
        answer, took, status = harness.stop()
        self.assertEqual(answer, "ok")
        self.assertEqual(status, 0, harness.log()[-3000:])
        self.assertLess(took, bound)
        self.assertNotIn("ERROR: AddressSanitizer", harness.log())
        self.assertNotIn("runtime error", harness.log())
        return took

    def test_socket_appears_only_after_state_ready_and_is_private(self):
        harness = self.start(warm=False)
        self.assertEqual(harness.run("sleep 700"), "ok")
        self.assertFalse(os.path.exists(harness.socket))
        self.assertEqual(harness.run("send 119016"), "rc=0")
        self.assertTrue(harness.wait_for_socket(), harness.log())
        # The mode is final once the server answers.
        run = client("--dir", self.work, "kxva-status")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(stat.S_IMODE(os.stat(harness.socket).st_mode), 0o600)
        self.assertIn("Create cmd_handler_main_thread to accept IPC commands", harness.log())
        self.clean_stop(harness)

    def test_codes_without_a_row_fail_and_keep_the_connection(self):
        harness = self.start()
        run = client("--dir", self.work, "request", "--code", "0", "--then", "request", "--code",
                     "21", "--then", "request", "--code", "50", "--then", "request", "--code",
                     "4294967295", "--then", "kxva-status")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout.splitlines(),
                         ["seq=1 rc=-1 len=0", "seq=2 rc=-1 len=0", "seq=3 rc=-1 len=0",
                          "seq=4 rc=-1 len=0", "seq=5 rc=0 len=37",
                          '<KxvaStatus kxamModulesReady="true"/>'])
        log = harness.log()
        for code in ("0", "21", "50", "-1"):
            self.assertIn(f"[AMCMDIPC] unexpected type code {code} ", log)
        self.clean_stop(harness)

    def test_idle_connection_closes_after_three_seconds(self):
        harness = self.start()
        sock = harness.connect()
        start = time.monotonic()
        self.assertTrue(closed_by_server(sock, 8))
        self.assertGreater(time.monotonic() - start, 2.8)
        sock.close()
        # The client sees it as a closed connection.
        run = client("--dir", self.work, "--idle", "3.5", "request", "--code", "50")
        self.assertEqual(run.stdout.strip(), "closed")
        self.assertEqual(run.returncode, 1)
        self.assertIn("[AMCMDIPC] agent/log disconnect", harness.log())
        self.clean_stop(harness)

    def test_bodies_that_cannot_be_read_whole_close_the_connection(self):
        harness = self.start(bridge_args="ipc_max_body=8")
        cases = [("sign bit", 0x80000000, b""), ("largest", 0xFFFFFFFF, b""),
                 ("over the cap", 9, b"123456789"), ("short", 8, b"abc")]
        for what, data_len, body in cases:
            with self.subTest(what):
                sock = harness.connect()
                sock.sendall(request(1, 19, data_len) + body)
                if what == "short":
                    sock.shutdown(socket.SHUT_WR)
                self.assertTrue(closed_by_server(sock, 5))
                sock.close()
        self.assertIn("[AMCMDIPC] request read body failed", harness.log())
        # A body within the cap is read and the connection served.
        sock = harness.connect()
        sock.sendall(request(2, 50, 8) + b"12345678")
        self.assertEqual(response(sock), (2, -1, 0))
        sock.close()
        self.clean_stop(harness)

    def test_connections_beyond_the_cap_are_closed_at_once(self):
        harness = self.start(bridge_args="ipc_max_conns=1")
        held = harness.connect()
        held.sendall(request(1, 50))
        self.assertEqual(response(held), (1, -1, 0))
        refused = harness.connect()
        self.assertTrue(closed_by_server(refused, 2))
        refused.close()
        self.assertIn("connections live", harness.log())
        # The one allowed connection is still served.
        held.sendall(request(2, 50))
        self.assertEqual(response(held), (2, -1, 0))
        held.close()
        self.clean_stop(harness)

    def test_two_connections_are_served_while_one_waits_in_an_operation(self):
        harness = self.start()
        waiting = harness.connect()
        start = time.monotonic()
        waiting.sendall(request(1, 39))
        time.sleep(0.2)
        other = harness.connect()
        other.sendall(request(7, 50))
        self.assertEqual(response(other), (7, -1, 0))
        self.assertLess(time.monotonic() - start, HOLD_MS / 1000.0)
        # The over-time check sees both live connections, none over time.
        self.assertEqual(harness.run("inject 132013 132000 cmdstat"), "rc=0 reply=0")
        self.assertEqual(response(waiting), (1, 0, 0))
        self.assertGreaterEqual(time.monotonic() - start, HOLD_MS / 1000.0 - 0.05)
        self.assertIn("numOfActiveCmdThreads=2, numOfActiveCmdThreadsOverTimeout=0",
                      harness.log())
        waiting.close()
        other.close()
        self.clean_stop(harness)

    def test_stop_process_tells_the_core_and_refuses_every_later_command(self):
        harness = self.start()
        other = harness.connect()
        run = client("--dir", self.work, "stop", "--then", "request", "--code", "4")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout.splitlines(), ["seq=1 rc=0 len=0", "seq=2 rc=-1 len=0"])
        self.assertEqual(harness.run("sleep 100"), "ok")
        self.assertEqual(harness.run("cores"), "core 0x100401 0x132000 size=0")
        # A connection opened before is refused by the gate too.
        other.sendall(request(3, 33))
        self.assertEqual(response(other), (3, -1, 0))
        other.close()
        log = harness.log()
        self.assertIn("cmd_handler - Ingore am_scan_enqueue_manual() since ORVD is not at ready "
                      "state", log)
        self.assertIn("cmd_handler - Ingore am_stop_process() since ORVD is not at ready state",
                      log)
        self.assertIn("[CmdHandler] Stop IPC channel, ORVD is going to shutdown", log)
        # The listener ends within its select time-out; new connections fail.
        time.sleep(0.8)
        with self.assertRaises(OSError):
            harness.connect()
        self.clean_stop(harness)

    def test_stop_with_idle_and_mid_request_connections_returns_within_the_bound(self):
        harness = self.start()
        idle = harness.connect()
        busy = harness.connect()
        busy.sendall(request(1, 39))
        time.sleep(0.2)
        took = self.clean_stop(harness)
        self.assertLess(took, 5.0)
        self.assertTrue(closed_by_server(idle, 1))
        idle.close()
        busy.close()


class Reports(unittest.TestCase):
    """Daemon events for the bridge, as the agent's listener receives them."""

    def setUp(self):
        # The listener in the base, the bridge's work dir below it.
        self.base = tempfile.mkdtemp(prefix="kxrp")
        self.addCleanup(shutil.rmtree, self.base, True)
        self.work = os.path.join(self.base, "am")
        os.mkdir(self.work)

    def listen(self, count, *extra):
        ready = os.path.join(self.base, "ready")
        listener = subprocess.Popen([sys.executable, CLIENT, "listen", "--base", self.base,
                                     "--json", "--count", str(count), "--timeout", "60",
                                     "--ready", ready, *extra],
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: listener.poll() is None and listener.kill())
        end = time.monotonic() + 10
        while not os.path.exists(ready) and time.monotonic() < end:
            time.sleep(0.02)
        self.assertTrue(os.path.exists(ready))
        return listener

    def test_each_report_reaches_the_agent_as_its_event(self):
        states = "state {vm} {profile} {scan} {reason} 0 1 10 20 30 40 50"
        cases = [
            ("132001", states.format(vm="vm-1", profile=2, scan=2, reason=0),
             {"sock": "am", "type": 1, "vm": "vm-1", "flags": 0, "body": "9001|1|0"}),
            ("132004", states.format(vm="vm-1", profile=2, scan=2, reason=0),
             {"sock": "am", "type": 1, "vm": "vm-1", "flags": 0, "body": "9002|1|10|30|20|40|50"}),
            ("132009", states.format(vm="vm-1", profile=3, scan=2, reason=0) + " /deep/dir",
             {"sock": "am", "type": 1, "vm": "vm-1", "flags": 0,
              "body": "9019|2|/deep/dir|A directory was not scanned because the directory depth "
                      "exceeded the maximum directory depth limit."}),
            ("132004", states.format(vm="vm-2", profile=5, scan=3, reason=0),
             {"sock": "am", "type": 4, "vm": "vm-2", "flags": 0, "body": ""}),
            ("13200a", "qtn vm-3 0 5000 4 1024",
             {"sock": "am", "type": 1, "vm": "vm-3", "flags": 0,
              "body": "9011|4|4|1024|appliance quarantine limit"}),
            ("13200b", "hc 1 ok", {"sock": "am", "type": 1, "vm": "", "flags": 1, "body": "9303|ok"}),
            ("13200c", "pluv 0 srv -",
             {"sock": "am", "type": 1, "vm": "", "flags": 1, "body": "9012|srv|Error message is  ."}),
            ("132010", "inv 12 1 2 3", {"sock": "am", "type": 12, "vm": "", "flags": 1, "body": "2|1|3"}),
            ("132010", "inv 13 1 2 3", {"sock": "am", "type": 13, "vm": "", "flags": 1, "body": ""}),
            ("13200f", "raw 00ff", {"sock": "ac", "type": 7, "vm": "0", "flags": 0, "body_hex": "00ff"}),
            ("132011", "raw 6869", {"sock": "am", "type": 15, "vm": "0", "flags": 0, "body": "hi"}),
            ("132014", "raw 6869", {"sock": "am", "type": 18, "vm": "0", "flags": 0, "body": "hi"}),
            ("132017", "raw 6869", {"sock": "am", "type": 21, "vm": "0", "flags": 0, "body": "hi"}),
        ]
        listener = self.listen(len(cases))
        harness = Harness(self.work, journal=self.work,
                          extra=("-s", "525800=payload=8", "-s", "596000=payload=8"))
        self.addCleanup(harness.kill)
        # Scan states of application control and integrity monitoring go back
        # to those modules; a state of scan type 4 goes nowhere.
        quiet = [("132004", states.format(vm="vm-4", profile=6, scan=2, reason=0)),
                 ("132001", states.format(vm="vm-5", profile=7, scan=3, reason=0)),
                 ("132001", states.format(vm="vm-6", profile=2, scan=4, reason=0))]
        for event, builder in quiet + [(event, builder) for event, builder, _ in cases]:
            self.assertEqual(harness.run(f"inject {event} 132000 {builder}"), "rc=0", builder)
        out, err = listener.communicate(timeout=60)
        self.assertEqual(listener.returncode, 0, err)
        received = [json.loads(line) for line in out.splitlines()]
        got = [{k: v for k, v in r.items() if k in ("sock", "type", "vm", "flags", "body",
                                                    "body_hex")} for r in received]
        # Each socket keeps its order; the two are read side by side.
        for sock in ("am", "ac"):
            self.assertEqual([g for g in got if g["sock"] == sock],
                             [expected for _, _, expected in cases if expected["sock"] == sock])
        for r in received:
            self.assertEqual(r["version"], 1)
            self.assertEqual(r["data_len"], len(r.get("body", "").encode()) if "body" in r
                             else len(r["body_hex"]) // 2)
        am = [r["seq"] for r in received if r["sock"] == "am"]
        self.assertEqual(am, sorted(am))
        # The forwarded payloads are freed once, by the forwarded events.
        _, _, status = harness.stop()
        self.assertEqual(status, 0, harness.log()[-3000:])
        with open(os.path.join(self.work, "probe_525800")) as f:
            self.assertIn("receive 0x525800 0x132004 0x132000 1 size=104 hex=766d2d34", f.read())
        with open(os.path.join(self.work, "probe_596000")) as f:
            self.assertIn("receive 0x596000 0x132001 0x132000 1 size=104 hex=766d2d35", f.read())
        log = harness.log()
        self.assertNotIn("vm-6", log)
        self.assertNotIn("ERROR: AddressSanitizer", log)

    def test_a_connection_the_agent_closed_is_replaced_under_a_new_number(self):
        listener = self.listen(2, "--close-after", "1")
        harness = Harness(self.work)
        self.addCleanup(harness.kill)
        self.assertEqual(harness.run("inject 13200b 132000 hc 1 first"), "rc=0")
        self.assertEqual(harness.run("sleep 300"), "ok")
        self.assertEqual(harness.run("inject 13200b 132000 hc 1 second"), "rc=0")
        out, err = listener.communicate(timeout=60)
        self.assertEqual(listener.returncode, 0, err)
        first, second = [json.loads(line) for line in out.splitlines()]
        self.assertEqual((first["body"], second["body"]), ("9303|first", "9303|second"))
        # The failed attempt on the closed connection took a number of its own.
        self.assertEqual(second["seq"], first["seq"] + 2)
        self.assertEqual(harness.stop()[2], 0)

    def test_missing_payloads_are_refused_with_their_lines(self):
        harness = Harness(self.work)
        self.addCleanup(harness.kill)
        for event in ("132001", "13200a", "13200b", "13200c", "132010"):
            self.assertEqual(harness.run(f"inject {event} 132000 none"), "rc=0")
        self.assertEqual(harness.run("inject 132010 132000 raw 0c000000"), "rc=0")
        _, _, status = harness.stop()
        self.assertEqual(status, 0)
        log = harness.log()
        for handler in ("handle_agent_event", "handle_qtn_full_event", "handle_hc_cat_common_event",
                        "handle_pluv_connection_event", "handle_ac_inv_report"):
            self.assertIn(f"{handler}() - event without payload, nothing sent", log)
        self.assertIn("handle_ac_inv_report() - payload of 4 bytes is shorter than its 32-byte "
                      "record", log)
        self.assertNotIn("Could not send event", log)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--harness", required=True)
    parser.add_argument("--client", required=True)
    args, rest = parser.parse_known_args()
    HARNESS = os.path.abspath(args.harness)
    CLIENT = os.path.abspath(args.client)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
