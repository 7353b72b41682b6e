#!/usr/bin/env python3
"""Drives kxagent_client as the operator does: requests against a scripted
command server, and its listener against hand-written event frames. The
frames and headers here are written out byte by byte, not with the client's
own formats, so a packing fault cannot cancel itself out."""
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

CLIENT = None


def u32(n):
    return n.to_bytes(4, "little")


def request_bytes(version, seq, code, vm_field, data_len, flags):
    return u32(version) + u32(seq) + u32(code) + vm_field + u32(data_len) + u32(flags)


def event_frame(seq, type_, vm, body, flags=None):
    """An event as the daemon writes it; vm None is a global event."""
    vm_field = b"\0" * 48 if vm is None else vm.encode() + b"\0" * (48 - len(vm))
    if flags is None:
        flags = 1 if vm is None else 0
    return u32(1) + u32(seq) + u32(type_) + vm_field + u32(len(body)) + u32(flags) + body


def run_client(*args, timeout=30):
    return subprocess.run([sys.executable, CLIENT, *args], capture_output=True, text=True,
                          timeout=timeout)


class Workdir(unittest.TestCase):
    def setUp(self):
        # Short paths: a UNIX socket path holds at most 107 bytes.
        self.dir = tempfile.mkdtemp(prefix="kxag")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, name):
        return os.path.join(self.dir, name)


class Packing(unittest.TestCase):
    def test_headers_round_trip_byte_for_byte(self):
        vm = b"4c4c4544-0031-3510-8052-b4c04f4e4432" + b"\0" * 12
        cases = [
            (kxagent.pack_request(7, 2, vm.rstrip(b"\0").decode(), b"<x/>", 0),
             request_bytes(1, 7, 2, vm, 4, 0)),
            (kxagent.pack_request(0xFFFFFFFF, 33, "", b"", 1), request_bytes(1, 0xFFFFFFFF, 33,
                                                                            b"\0" * 48, 0, 1)),
            (kxagent.pack_response(9, -1, 5), u32(9) + b"\xff\xff\xff\xff" + u32(5)),
            (kxagent.pack_event(3, 1, None, b"9001|a"), event_frame(3, 1, None, b"9001|a")),
            (kxagent.pack_event(4, 4, "0"), event_frame(4, 4, "0", b"")),
        ]
        for packed, expected in cases:
            with self.subTest(expected=expected[:16].hex()):
                self.assertEqual(packed[:len(expected)], expected)
        self.assertEqual(len(kxagent.pack_request(1, 1)), 68)
        self.assertEqual(kxagent.RESPONSE_HEADER.size, 12)
        header = request_bytes(1, 5, 7, vm, 0, 0)
        event = kxagent.decode_event(header, b"")
        self.assertEqual((event["seq"], event["type"], event["vm"], event["data_len"]),
                         (5, 7, "4c4c4544-0031-3510-8052-b4c04f4e4432", 0))

    def test_vm_id_is_cut_to_47_and_terminated(self):
        for text, expected in [("a" * 48, b"a" * 47 + b"\0"), ("a" * 47, b"a" * 47 + b"\0"),
                               ("0", b"0" + b"\0" * 47), ("", b"\0" * 48)]:
            with self.subTest(length=len(text)):
                self.assertEqual(kxagent.pack_vm_id(text), expected)
                self.assertEqual(kxagent.pack_request(1, 7, text)[12:60], expected)
        self.assertEqual(kxagent.unpack_vm_id(b"ab\0cd" + b"\0" * 43), "ab")


class Requests(Workdir):
    def serve(self, script):
        server = kxagent.FakeCommandServer(self.path("am_cmd_socket"), script)
        self.addCleanup(server.close)
        return server

    def test_responses_and_bodies_on_one_connection(self):
        cfg = self.path("global.xml")
        with open(cfg, "wb") as f:
            f.write(b"<AmGlobalConfig/>")
        # A failed command's header announces 5 bytes but no body follows: a
        # client that read it would swallow the next response's header.
        server = self.serve([(-1, 5, b""), (0, 3, b"abc"), (0, 0, b""), (0, 4, b"\x00\xff\x01\x02"),
                             (3, 0, b"")])
        out = run_client("--dir", self.dir, "--hex-out", "status", "vm-1", "--then", "global", cfg,
                         "--then", "stop", "--then", "request", "--code", "25", "--vm", "v",
                         "--int", "-2", "--then", "scan-sync", "v2", '{"a":1}', timeout=20)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual(out.stdout.splitlines(),
                         ["seq=1 rc=-1 len=5", "seq=2 rc=0 len=3", "616263", "seq=3 rc=0 len=0",
                          "seq=4 rc=0 len=4", "00ff0102", "seq=5 rc=3 len=0"])
        got = [(r["seq"], r["code"], r["vm_raw"].rstrip(b"\0"), r["flags"], r["body"])
               for r in server.requests]
        self.assertEqual(got, [(1, 7, b"vm-1", 0, b""), (2, 1, b"", 1, b"<AmGlobalConfig/>"),
                               (3, 33, b"", 1, b""), (4, 25, b"v", 0, b"\xfe\xff\xff\xff"),
                               (5, 5, b"v2", 0, b'{"a":1}')])
        self.assertTrue(all(r["version"] == 1 for r in server.requests))

    def test_text_body_and_request_forms(self):
        server = self.serve([(0, 6, "AmStat".encode()), (0, 0, b""), (0, 0, b"")])
        out = run_client("--sock", self.path("am_cmd_socket"), "kxva-status", "--then", "request",
                         "--code", "0", "--hex", "00ff", "--then", "request", "--code", "19",
                         "--body", "note")
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual(out.stdout.splitlines(),
                         ["seq=1 rc=0 len=6", "AmStat", "seq=2 rc=0 len=0", "seq=3 rc=0 len=0"])
        self.assertEqual([(r["code"], r["body"]) for r in server.requests],
                         [(10, b""), (0, b"\x00\xff"), (19, b"note")])

    def test_server_closing_first(self):
        self.serve([(0, 0, b""), "close"])
        out = run_client("--dir", self.dir, "update-pattern", "--then", "metrics")
        self.assertEqual((out.returncode, out.stdout), (1, "seq=1 rc=0 len=0\nclosed\n"))

    def test_cut_response_body_is_an_error(self):
        # The header announces 10 bytes, 3 arrive, then the server closes.
        server = self.serve([(0, 10, b"abc")])
        out = run_client("--dir", self.dir, "metrics")
        self.assertEqual(out.returncode, 1)
        self.assertIn("stream cut inside response body: 3 of 10 bytes", out.stderr)
        self.assertEqual(len(server.requests), 1)

    def test_raw_header_then_part_then_close(self):
        server = self.serve([(0, 0, b"")])
        out = run_client("--dir", self.dir, "--raw", "100", "0123", "request", "--code", "19")
        self.assertEqual(out.returncode, 0, out.stderr)
        server.thread.join(5)
        self.assertEqual(server.cuts, ["stream cut inside request body: 4 of 100 bytes"])

    def test_operator_errors(self):
        cases = [
            (["--dir", self.dir, "metrics"], 1, "cannot connect to"),
            (["--dir", self.dir, "global", self.path("missing.xml")], 1, "cannot read"),
            (["--dir", self.dir], 2, "no request given"),
            (["--dir", self.dir, "nosuch"], 2, "kxagent_client"),
            (["--dir", self.dir, "request", "--vm", "x"], 2, "--code"),
            (["--dir", self.dir, "request", "--code", "1", "--hex", "zz"], 2, "not hexadecimal"),
        ]
        for args, rc, text in cases:
            with self.subTest(args=args[2:]):
                out = run_client(*args)
                self.assertEqual(out.returncode, rc, out.stderr)
                self.assertIn(text, out.stderr)
                self.assertEqual(out.stdout, "")

    def test_help_lists_the_commands(self):
        out = run_client("--help")
        self.assertEqual(out.returncode, 0)
        for name in ["global", "vm", "status", "kxva-status", "delete-vm", "update-pattern",
                     "metrics", "scan-sync", "stop", "request", "listen", "--then"]:
            self.assertIn(name, out.stdout)


class Listener(Workdir):
    def start(self, *args):
        ready = self.path("ready")
        if os.path.exists(ready):
            os.unlink(ready)
        proc = subprocess.Popen([sys.executable, CLIENT, "listen", "--base", self.dir,
                                 "--ready", ready, *args],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        deadline = time.monotonic() + 10
        while not os.path.exists(ready) and proc.poll() is None and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertTrue(os.path.exists(ready), "listener not ready")
        return proc

    def send(self, name, data, pieces=1, until_dropped=False):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.connect(self.path("event_socket_" + name))
            step = max(1, len(data) // pieces)
            for i in range(0, len(data), step):
                s.sendall(data[i:i + step])
                time.sleep(0.01 if pieces > 1 else 0)
            if until_dropped:
                # The listener closes its end once it has seen the stream end.
                s.shutdown(socket.SHUT_WR)
                s.settimeout(10)
                self.assertEqual(s.recv(1), b"")

    def test_decodes_hand_written_frames(self):
        xml = b'<?xml version="1.0" encoding="UTF-8"?>\n<AntiMalwareEvent amConfigId="1"/>'
        proc = self.start("--count", "5", "--timeout", "20", "--json")
        frames = (event_frame(0, 1, None, b"9011|q|\xc3\xa9") + event_frame(1, 1, "vm-7", b"9001|x")
                  + event_frame(2, 4, "vm-7", b"") + event_frame(3, 2, "vm-7", xml))
        self.send("am", frames, pieces=7, until_dropped=True)
        self.send("ac", event_frame(4, 7, "0", b"\x00\x01\xfe"))
        out, err = proc.communicate(timeout=20)
        self.assertEqual(proc.returncode, 0, err)
        got = [json.loads(line) for line in out.splitlines()]
        self.assertEqual(got, [
            {"sock": "am", "version": 1, "seq": 0, "type": 1, "vm": "", "flags": 1, "data_len": 9,
             "body": "9011|q|\u00e9"},
            {"sock": "am", "version": 1, "seq": 1, "type": 1, "vm": "vm-7", "flags": 0,
             "data_len": 6, "body": "9001|x"},
            {"sock": "am", "version": 1, "seq": 2, "type": 4, "vm": "vm-7", "flags": 0,
             "data_len": 0, "body": ""},
            {"sock": "am", "version": 1, "seq": 3, "type": 2, "vm": "vm-7", "flags": 0,
             "data_len": len(xml), "body": xml.decode()},
            {"sock": "ac", "version": 1, "seq": 4, "type": 7, "vm": "0", "flags": 0, "data_len": 3,
             "body_hex": "0001fe"}])

    def test_readable_blocks(self):
        proc = self.start("--count", "2", "--timeout", "20")
        self.send("am", event_frame(5, 1, None, b"9302|ok") + event_frame(6, 15, "0", b"\xff"))
        out, err = proc.communicate(timeout=20)
        self.assertEqual(proc.returncode, 0, err)
        self.assertEqual(out.split("\n\n"), [
            "event sock=am seq=5 type=1 vm=(global) flags=1 data_len=7 version=1\n9302|ok",
            "event sock=am seq=6 type=15 vm=0 flags=0 data_len=1 version=1\nhex: ff", ""])

    def test_cut_streams(self):
        for what, data, message in [
                ("header", event_frame(0, 1, None, b"abc")[:30], "event header: 30 of 68"),
                ("body", event_frame(1, 2, "v", b"<a>hello</a>")[:72], "event body: 4 of 12")]:
            with self.subTest(cut=what):
                proc = self.start("--count", "2", "--timeout", "20")
                self.send("am", event_frame(9, 4, "v", b"") + data, until_dropped=True)
                # The count is reached, so only the cut can make it fail.
                self.send("am", event_frame(10, 4, "v", b""))
                out, err = proc.communicate(timeout=20)
                self.assertEqual(proc.returncode, 1)
                self.assertIn("seq=9 type=4", out)
                self.assertIn("seq=10 type=4", out)
                self.assertNotIn("timed out", err)
                self.assertIn(f"error sock=am: stream cut inside {message} bytes", err)

    def test_close_after_and_reconnection(self):
        proc = self.start("--count", "3", "--timeout", "20", "--close-after", "1", "--json")
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.connect(self.path("event_socket_am"))
            s.sendall(event_frame(0, 1, None, b"first"))
            # The listener closes after one event: the sender sees end of file.
            s.settimeout(10)
            self.assertEqual(s.recv(1), b"")
        self.send("am", event_frame(1, 1, None, b"second"))
        self.send("am", event_frame(2, 1, None, b"third"))
        out, err = proc.communicate(timeout=20)
        self.assertEqual(proc.returncode, 0, err)
        self.assertEqual([json.loads(line)["body"] for line in out.splitlines()],
                         ["first", "second", "third"])

    def test_time_out_and_socket_files(self):
        old = self.path("event_socket_am")
        stale = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        stale.bind(old)
        stale.close()
        proc = self.start("--count", "1", "--timeout", "0.5")
        for name in ("am", "ac"):
            mode = os.lstat(self.path("event_socket_" + name)).st_mode
            self.assertTrue(stat.S_ISSOCK(mode))
            self.assertEqual(stat.S_IMODE(mode), 0o600)
        out, err = proc.communicate(timeout=20)
        self.assertEqual(proc.returncode, 1)
        self.assertIn("timed out after 0 events", err)

    def test_regular_file_in_the_way(self):
        in_the_way = self.path("event_socket_ac")
        with open(in_the_way, "w") as f:
            f.write("keep")
        out = run_client("listen", "--base", self.dir, "--timeout", "1")
        self.assertEqual(out.returncode, 1)
        self.assertIn("is not a socket", out.stderr)
        with open(in_the_way) as f:
            self.assertEqual(f.read(), "keep")
        self.assertFalse(os.path.exists(self.path("event_socket_am")))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--client", required=True)
    args, rest = parser.parse_known_args()
    CLIENT = os.path.abspath(args.client)
    sys.path.insert(0, os.path.dirname(os.path.realpath(CLIENT)))
    import kxagent  # noqa: E402
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
