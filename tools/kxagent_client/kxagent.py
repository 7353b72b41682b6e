"""The host agent's side of the daemon's two local wires.

Command socket (the agent connects, the daemon answers): every request is a
68-byte header followed by exactly data_len body bytes; every response is a
12-byte header followed by its body only when the result code is 0.

Event sockets (the agent listens, the daemon connects and only writes): every
event is a 68-byte header followed by data_len body bytes, events back to back.

All integers are in the host's byte order; both peers run on one machine, which
is little-endian here. The formats are written out in this file on purpose and
shared with no daemon header, so a framing fault on one side cannot hide in
common code.
"""
import json
import os
import selectors
import socket
import stat
import struct
import sys
import threading
import time

REQUEST_HEADER = struct.Struct("<III48sII")   # version, seq, code, vm_id, data_len, flags
RESPONSE_HEADER = struct.Struct("<IiI")       # seq, rc, len
EVENT_HEADER = REQUEST_HEADER                 # version, seq, type, vm_id, data_len, flags
VM_ID_SIZE = 48
FLAG_GLOBAL = 1
COMMAND_SOCKET = "am_cmd_socket"
EVENT_SOCKETS = ("am", "ac")

# The named requests of the client, by command code.
CODES = {
    "global": 1, "vm": 2, "scan-sync": 5, "status": 7, "update-pattern": 9,
    "kxva-status": 10, "delete-vm": 11, "metrics": 22, "stop": 33,
}


class StreamCut(Exception):
    """The peer closed the stream inside a header or a body."""


def pack_vm_id(text):
    """A VM id as the wire holds it: at most 47 bytes of text, then zeros."""
    raw = text.encode("utf-8") if isinstance(text, str) else bytes(text)
    raw = raw[:VM_ID_SIZE - 1]
    return raw + b"\0" * (VM_ID_SIZE - len(raw))


def unpack_vm_id(raw):
    """The text of a VM id field: the bytes before the first NUL."""
    return raw.split(b"\0", 1)[0].decode("utf-8", errors="backslashreplace")


def pack_request(seq, code, vm="", body=b"", flags=0, version=1, data_len=None):
    """One request header; data_len defaults to the body's length."""
    length = len(body) if data_len is None else data_len
    return REQUEST_HEADER.pack(version, seq, code, pack_vm_id(vm), length, flags)


def pack_response(seq, rc, length):
    return RESPONSE_HEADER.pack(seq, rc, length)


def pack_event(seq, type_, vm=None, body=b"", version=1):
    """One event as the daemon writes it: a global event (vm None) carries 48
    zero bytes and flag 1, a VM event the id and flag 0."""
    vm_field = b"\0" * VM_ID_SIZE if vm is None else pack_vm_id(vm)
    flags = FLAG_GLOBAL if vm is None else 0
    return EVENT_HEADER.pack(version, seq, type_, vm_field, len(body), flags) + body


def read_exact(sock, size, what):
    """Reads exactly size bytes. Returns None when the stream ends before the
    first byte; raises StreamCut when it ends in the middle."""
    chunks, got = [], 0
    while got < size:
        chunk = sock.recv(min(size - got, 65536))
        if not chunk:
            if got == 0:
                return None
            raise StreamCut(f"stream cut inside {what}: {got} of {size} bytes")
        chunks.append(chunk)
        got += len(chunk)
    return b"".join(chunks)


def read_response(sock):
    """One response: (seq, rc, len, body) or None when the server closed
    before it. The body is read only when rc is 0: the server writes none
    otherwise, whatever len says."""
    raw = read_exact(sock, RESPONSE_HEADER.size, "response header")
    if raw is None:
        return None
    seq, rc, length = RESPONSE_HEADER.unpack(raw)
    body = b""
    if rc == 0 and length > 0:
        body = read_exact(sock, length, "response body")
        if body is None:
            raise StreamCut(f"stream cut inside response body: 0 of {length} bytes")
    return seq, rc, length, body


def decode_event(header, body):
    version, seq, type_, vm_field, data_len, flags = EVENT_HEADER.unpack(header)
    return {"version": version, "seq": seq, "type": type_, "vm": unpack_vm_id(vm_field),
            "flags": flags, "data_len": data_len, "body": body}


class EventStream:
    """Cuts one connection's bytes into events, however the bytes arrive."""

    def __init__(self):
        self.buffer = bytearray()

    def feed(self, data):
        self.buffer += data
        events = []
        while len(self.buffer) >= EVENT_HEADER.size:
            data_len = EVENT_HEADER.unpack_from(self.buffer)[4]
            end = EVENT_HEADER.size + data_len
            if len(self.buffer) < end:
                break
            events.append(decode_event(bytes(self.buffer[:EVENT_HEADER.size]),
                                       bytes(self.buffer[EVENT_HEADER.size:end])))
            del self.buffer[:end]
        return events

    def cut(self):
        """What is wrong when the stream ends now, or None."""
        have = len(self.buffer)
        if have == 0:
            return None
        if have < EVENT_HEADER.size:
            return f"stream cut inside event header: {have} of {EVENT_HEADER.size} bytes"
        data_len = EVENT_HEADER.unpack_from(self.buffer)[4]
        return (f"stream cut inside event body: {have - EVENT_HEADER.size} of "
                f"{data_len} bytes")


def format_event(sock_name, event, as_json):
    body = event["body"]
    if as_json:
        record = {k: event[k] for k in ("version", "seq", "type", "vm", "flags", "data_len")}
        record = {"sock": sock_name, **record}
        try:
            record["body"] = body.decode("utf-8")
        except UnicodeDecodeError:
            record["body_hex"] = body.hex()
        return json.dumps(record)
    vm = event["vm"] if event["vm"] else "(global)"
    lines = [f"event sock={sock_name} seq={event['seq']} type={event['type']} vm={vm} "
             f"flags={event['flags']} data_len={event['data_len']} version={event['version']}"]
    if body:
        try:
            lines.append(body.decode("utf-8"))
        except UnicodeDecodeError:
            lines.append("hex: " + body.hex())
    lines.append("")
    return "\n".join(lines)


def bind_listener(path):
    """Binds a listening socket the daemon's user alone can reach. An old path
    is removed only when it is a socket; anything else in the way is refused."""
    try:
        st = os.lstat(path)
    except FileNotFoundError:
        st = None
    if st is not None:
        if not stat.S_ISSOCK(st.st_mode):
            raise OSError(f"{path} exists and is not a socket")
        os.unlink(path)
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    old = os.umask(0o077)
    try:
        listener.bind(path)
    finally:
        os.umask(old)
    os.chmod(path, 0o600)
    listener.listen(16)
    return listener


class EventListener:
    """The agent's listener on both event sockets: accepts repeatedly, never
    writes, hands every event to a callback."""

    def __init__(self, base, on_event, on_error, close_after=0):
        self.paths = {name: os.path.join(base, "event_socket_" + name) for name in EVENT_SOCKETS}
        self.on_event, self.on_error, self.close_after = on_event, on_error, close_after
        self.selector = selectors.DefaultSelector()
        self.listeners = []
        self.cuts = 0

    def bind(self):
        for name, path in self.paths.items():
            listener = bind_listener(path)
            listener.setblocking(False)
            self.listeners.append((path, listener))
            self.selector.register(listener, selectors.EVENT_READ, ("listen", name))

    def serve(self, deadline=None, stop=lambda: False):
        """Runs until stop() is true or the deadline (monotonic) passes.
        Returns False on the deadline."""
        while not stop():
            wait = None if deadline is None else deadline - time.monotonic()
            if wait is not None and wait <= 0:
                return False
            for key, _ in self.selector.select(min(wait, 0.2) if wait is not None else 0.2):
                kind, name = key.data[0], key.data[1]
                if kind == "listen":
                    conn, _ = key.fileobj.accept()
                    conn.setblocking(False)
                    self.selector.register(conn, selectors.EVENT_READ,
                                           ("conn", name, EventStream(), [0]))
                    continue
                self._read(key.fileobj, name, key.data[2], key.data[3])
                if stop():
                    return True
        return True

    def _read(self, conn, name, stream, count):
        try:
            data = conn.recv(65536)
        except BlockingIOError:
            return
        except OSError as err:
            data, problem = b"", f"read failed: {err}"
        else:
            problem = None
        for event in stream.feed(data) if data else []:
            self.on_event(name, event)
            count[0] += 1
            if self.close_after and count[0] >= self.close_after:
                self._drop(conn)
                return
        if not data:
            problem = problem or stream.cut()
            if problem:
                self.cuts += 1
                self.on_error(name, problem)
            self._drop(conn)

    def _drop(self, conn):
        self.selector.unregister(conn)
        conn.close()

    def close(self):
        """Closes every socket and removes the socket files, so a sender
        finds no listener at once."""
        for key in list(self.selector.get_map().values()):
            key.fileobj.close()
        self.selector.close()
        for path, _ in self.listeners:
            try:
                os.unlink(path)
            except FileNotFoundError:
                pass


class FakeCommandServer:
    """A scripted command server for tests: answers each request with the next
    scripted reply and records what it received. A reply is (rc, length,
    body): the body is written as given (the real server writes none when rc
    is not 0), or the string "close" to close the connection instead."""

    def __init__(self, path, script):
        self.path, self.script = path, list(script)
        self.requests, self.cuts = [], []
        self.listener = bind_listener(path)
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        try:
            conn, _ = self.listener.accept()
        except OSError:
            return
        with conn:
            for reply in self.script:
                try:
                    header = read_exact(conn, REQUEST_HEADER.size, "request header")
                    if header is None:
                        return
                    version, seq, code, vm, data_len, flags = REQUEST_HEADER.unpack(header)
                    body = read_exact(conn, data_len, "request body") if data_len else b""
                    if body is None:
                        raise StreamCut(f"stream cut inside request body: 0 of {data_len} bytes")
                except (StreamCut, OSError) as err:
                    self.cuts.append(str(err))
                    return
                self.requests.append({"version": version, "seq": seq, "code": code,
                                      "vm_raw": vm, "data_len": data_len, "flags": flags,
                                      "body": body or b""})
                if reply == "close":
                    return
                rc, length, reply_body = reply
                conn.sendall(pack_response(seq, rc, length) + reply_body)

    def close(self):
        self.listener.close()
        self.thread.join(5)
        try:
            os.unlink(self.path)
        except FileNotFoundError:
            pass
