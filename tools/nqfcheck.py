#!/usr/bin/env python3
"""Independent checker of compiled filter files (.nqf).

    nqfcheck.py check FILE
    nqfcheck.py dump FILE [--hex ITEM]
    nqfcheck.py resign IN OUT [--version A.B.C.D] [--revision N] [--slot N=V]
                              [--patch OFFSET=HEX] ...

It keeps its own copy of the format's constants and never reads the
compiler's sources, so a fault in one side shows up against the other.
"""
import argparse
import hashlib
import json
import struct
import sys

MAGIC = 0xACFEEDAC
REVISION = 5059
KEYS = (0x6B3D91E7, 0x1F5AC208, 0xD2479E63, 0x85E01B3C, 0x3AC6F5D1,
        0xE9127A4F, 0x507BD896, 0xC48E236A, 0x27F9B0C5)

CONFIG_SIZE = 4344
DPI_SIZE = 3152
PACKET_SIZE = 144
MARK_SIZE = 8
PLAIN_END = CONFIG_SIZE + MARK_SIZE  # the header and mark 1 are not scrambled
SLOTS = 1024

# Header offsets.
H_REVISION, H_VERSION, H_DIGEST, H_MINI_SIZE, H_SETTINGS_WORD = 0, 8, 28, 48, 52
H_SLOTS, H_MICRO_COUNT, H_INTERFACE_MAP, H_LOG_POLICY_COUNT = 56, 4152, 4160, 4312
H_POINTERS = (4288, 4296, 4304, 4320, 4328)

# Sub-record offsets of the counts and scalars the walk and the dump use.
DPI = {
    "pattern_set_count": (4, "i"), "content_type_count": (1800, "i"),
    "state_slot_count": (1832, "i"), "contype_count": (1848, "i"),
    "dynamic_port_word_count": (2896, "i"), "filter_def_count": (2912, "i"),
    "byte_pool_len": (2936, "i"), "pair_count": (2976, "h"),
    "payload_block_len": (2992, "i"), "event_count": (3016, "i"),
    "event_rule_count": (3032, "i"), "typetab_count": (3048, "i"),
    "subop_count": (3064, "i"), "class_table_count": (3080, "i"),
    "bp_pattern_count": (3096, "i"), "hp_table_count": (3112, "i"),
    "context_count": (3116, "i"), "debug_flags": (3144, "B"),
}
DPI_LOG_BANDS, DPI_APPTYPE_INDEX, DPI_PATTERN_SETS = 2940, 1864, 8
PACKET = {
    "interface_count": 8, "packet_rule_count": 24, "schedule_count": 40,
    "mac_count": 56, "packet_bytes_len": 72, "user_count": 88,
    "port_range_count": 104, "ip_range_count": 120, "ip_mask_count": 136,
}
SET_SIZE = 112
SET = {"sparse_count": 24, "state_count": 40, "counter_count": 80, "rule_count": 84,
       "extra_rule_count": 88, "counters_before": 92, "compressed_count": 96,
       "first_oneway": 100, "first_matching": 104, "dense_count": 108}


# Decoders of the records whose fields are known: item name -> (struct
# format, field names).
DECODERS = {
    "contexts": ("<ii8siIiiIB3s", ("id", "cache", None, None, "pool_offset", "first_op",
                                   "on_context", "var_offset", "flags", None)),
    "interfaces": ("<14i", ("kind", "tcp_stateful", "tcp_logging", "udp_stateful", "udp_logging",
                            "icmp_stateful", "icmp_logging", "incoming_limit", "outgoing_limit",
                            "half_open_limit", "deny_fragments", "deny_tcp_ecn", None, None)),
    "subops": ("<HBBII", ("opcode", "regs", None, "a", "b")),
    "typetab": ("<ii", ("code", "arg")),
    "pair_table": ("<ii", ("first", "second")),
}


def decode_records(plain, item):
    fmt, names = DECODERS[item["name"]]
    out = []
    for index in range(item["count"]):
        values = struct.unpack_from(fmt, plain, item["offset"] + item["item_size"] * index)
        out.append({n: v for n, v in zip(names, values) if n is not None})
    return out


class CheckError(Exception):
    def __init__(self, message, offset):
        super().__init__(message)
        self.message = message
        self.offset = offset


def u32(data, at):
    return struct.unpack_from("<I", data, at)[0]


def i32(data, at):
    return struct.unpack_from("<i", data, at)[0]


def scramble(data, start, end, decode):
    """Scrambles or descrambles data[start:end] in place; the running sum
    always takes the plain byte."""
    total, key = 0, 0
    for at in range(start, end):
        total = (total + KEYS[key]) & 0xFFFFFFFF
        if decode:
            plain = data[at] ^ (total & 0xFF)
            data[at] = plain
        else:
            plain = data[at]
            data[at] = plain ^ (total & 0xFF)
        total = (total + plain) & 0xFFFFFFFF
        key = (key + 1) % 9


class Walk:
    """Walks a descrambled image in the order of the layout and hashes what the
    digest covers."""

    def __init__(self, plain):
        self.data = plain
        self.limit = len(plain) - 4
        self.pos = 0
        self.tag = 1
        self.hashing = True
        self.sha = hashlib.sha1()
        self.items = []
        self.mini_size = None

    def need(self, n, what):
        if n < 0:
            raise CheckError(f"negative size of {what}", self.pos)
        if self.pos + n > self.limit:
            raise CheckError(f"{what} runs past the end", self.pos)

    def take(self, n, what):
        self.need(n, what)
        if self.hashing:
            chunk = bytes(self.data[self.pos:self.pos + n])
            if self.pos < H_DIGEST + 20 and self.pos + n > H_DIGEST:
                chunk = bytearray(chunk)
                for at in range(max(H_DIGEST, self.pos), min(H_DIGEST + 20, self.pos + n)):
                    chunk[at - self.pos] = 0
            self.sha.update(chunk)
        self.pos += n

    def pad(self, what):
        fill = -self.pos % 8
        self.need(fill, f"padding after {what}")
        for at in range(self.pos, self.pos + fill):
            if self.data[at]:
                raise CheckError(f"non-zero padding after {what}", at)
        self.take(fill, what)

    def mark(self, what):
        self.need(MARK_SIZE, f"mark after {what}")
        magic, tag = struct.unpack_from("<Ii", self.data, self.pos)
        if magic != MAGIC:
            raise CheckError(f"mark after {what}: magic {magic:#x}", self.pos)
        if tag != self.tag:
            raise CheckError(f"mark after {what}: tag {tag}, expected {self.tag}", self.pos + 4)
        self.take(MARK_SIZE, what)
        self.tag += 1

    def item(self, name, size, count, kind="marked"):
        if count < 0:
            raise CheckError(f"negative count {count} of {name}", self.pos)
        start, tag = self.pos, self.tag if kind == "marked" else None
        self.take(size * count, name)
        if kind in ("marked", "padded"):
            self.pad(name)
        if kind == "marked":
            self.mark(name)
        self.items.append({"name": name, "tag": tag, "offset": start, "count": count,
                           "item_size": size})
        return start


def walk(plain):
    """Returns the finished walk of a descrambled image, or raises CheckError."""
    w = Walk(plain)
    if len(plain) < PLAIN_END + 4:
        raise CheckError(f"file of {len(plain)} bytes is shorter than header, mark and trailer", 0)
    w.item("config", CONFIG_SIZE, 1)
    w.item("micro_a", 16416, i32(plain, H_MICRO_COUNT))
    w.item("micro_b", 16416, i32(plain, H_MICRO_COUNT))
    w.item("log_policies", 512, i32(plain, H_LOG_POLICY_COUNT))
    w.hashing = False
    dpi = w.item("dpi_tables", DPI_SIZE, 1)
    pkt = w.item("packet_tables", PACKET_SIZE, 1)
    w.hashing = True
    if u32(plain, dpi) != MAGIC:
        raise CheckError("dpi tables do not begin with MAGIC", dpi)

    def d(name):
        at, fmt = DPI[name]
        return struct.unpack_from("<" + fmt, plain, dpi + at)[0]

    def p(name):
        return i32(plain, pkt + PACKET[name])

    set_count = d("pattern_set_count")
    if not 0 <= set_count <= 16:
        raise CheckError(f"pattern_set_count {set_count} outside 0..16", dpi + 4)
    w.item("fdef_first", 4, d("content_type_count"))
    w.item("fdef_count", 4, d("content_type_count"))
    w.item("conn_var_count", 4, d("content_type_count"))
    w.item("state_slots", 4, d("state_slot_count"))
    w.item("contypes", 36, d("contype_count"))
    w.item("dynamic_port_pairs", 4, d("dynamic_port_word_count"))
    w.item("interfaces", 56, p("interface_count"))
    w.item("packet_rules", 144, p("packet_rule_count"))
    w.item("schedules", 24, p("schedule_count"))
    w.item("macs", 10, p("mac_count"))
    w.item("port_ranges", 4, p("port_range_count"))
    w.item("ip_ranges", 36, p("ip_range_count"))
    w.item("ip_masks", 36, p("ip_mask_count"))
    w.item("contexts", 40, d("context_count"))
    w.item("first_byte_a", 32 * 256, 1)
    w.item("first_byte_b", 32 * 256, 1)
    w.need(4, "inner magic")
    if u32(plain, w.pos) != MAGIC:
        raise CheckError("inner magic missing", w.pos)
    w.item("inner_magic", 4, 1, "bare")
    w.mini_size = w.pos
    w.item("packet_bytes", 1, p("packet_bytes_len"), "padded")
    w.item("users", 16, p("user_count"))
    w.item("byte_pool", 1, d("byte_pool_len"), "padded")
    w.item("pair_table", 8, d("pair_count"), "bare")
    w.item("payload_block", 1, d("payload_block_len"), "padded")
    w.item("event_first", 4, d("event_count"))
    w.item("event_rules", 32, d("event_rule_count"))
    w.item("subops", 12, d("subop_count"))
    w.item("typetab", 8, d("typetab_count"))
    w.item("class_tables", 256, d("class_table_count"))
    w.item("bp_patterns", 1052, d("bp_pattern_count"))
    w.item("hp_tables", 1036, d("hp_table_count"))
    w.item("filter_defs", 104, d("filter_def_count"))
    for index in range(set_count):
        s = pattern_set(plain, dpi, index)
        if s["state_count"] == 0:
            continue
        rules = s["rule_count"] + s["extra_rule_count"] + 1
        for name, size, count in (("dense", 1024, s["dense_count"]),
                                  ("sparse_index", 4, s["compressed_count"]),
                                  ("sparse", 4, s["sparse_count"]),
                                  ("fail", 4, s["state_count"]), ("match", 4, s["state_count"]),
                                  ("rules", 32, rules), ("rule_aux", 16, rules),
                                  ("counters", 4, s["counter_count"] + 1)):
            w.item(f"set{index}.{name}", size, count, "bare")
    if w.pos != w.limit:
        raise CheckError(f"{w.limit - w.pos} bytes between the last item and the trailer", w.pos)
    return w


def pattern_set(plain, dpi, index):
    base = dpi + DPI_PATTERN_SETS + SET_SIZE * index
    return {name: u32(plain, base + at) for name, at in SET.items()}


def descrambled(raw):
    plain = bytearray(raw)
    if len(plain) > PLAIN_END + 4:
        scramble(plain, PLAIN_END, len(plain) - 4, decode=True)
    return plain


def check_header(plain):
    if len(plain) < PLAIN_END + 4:
        raise CheckError(f"file of {len(plain)} bytes is shorter than header, mark and trailer", 0)
    if i32(plain, H_REVISION) != REVISION:
        raise CheckError(f"revision {i32(plain, H_REVISION)}, expected {REVISION}", H_REVISION)
    if i32(plain, H_MINI_SIZE) != 0:
        raise CheckError("mini_size is not 0 in the file", H_MINI_SIZE)
    if i32(plain, H_SETTINGS_WORD) != SLOTS:
        raise CheckError(f"settings word {i32(plain, H_SETTINGS_WORD)}, expected {SLOTS}",
                         H_SETTINGS_WORD)
    for at in H_POINTERS:
        if any(plain[at:at + 8]):
            raise CheckError("pointer field of the header is not 0", at)
    if struct.unpack_from("<Ii", plain, CONFIG_SIZE) != (MAGIC, 1):
        raise CheckError("mark 1 is not MAGIC, 1", CONFIG_SIZE)
    if u32(plain, len(plain) - 4) != MAGIC:
        raise CheckError("trailer is not MAGIC", len(plain) - 4)


def cmd_check(args):
    raw = open(args.file, "rb").read()
    try:
        plain = descrambled(raw)
        check_header(plain)
        w = walk(plain)
        digest = w.sha.digest()
        if digest != bytes(plain[H_DIGEST:H_DIGEST + 20]):
            raise CheckError("digest does not match", H_DIGEST)
    except CheckError as failure:
        print(f"check failed: {failure.message} at offset {failure.offset}")
        return 1
    tags = [it["tag"] for it in w.items if it["tag"] is not None]
    print(json.dumps({"file": args.file, "tags": tags, "mini_size": w.mini_size,
                      "digest": digest.hex()}))
    return 0


def cmd_dump(args):
    raw = open(args.file, "rb").read()
    plain = descrambled(raw)
    if len(plain) < PLAIN_END + 4:
        print(json.dumps({"error": "file too short"}))
        return 1
    out = {"header": {
        "revision": i32(plain, H_REVISION),
        "version": list(struct.unpack_from("<4i", plain, H_VERSION)),
        "digest": plain[H_DIGEST:H_DIGEST + 20].hex(),
        "micro_count": i32(plain, H_MICRO_COUNT),
        "interface_map": list(struct.unpack_from("<31i", plain, H_INTERFACE_MAP)),
        "log_policy_count": i32(plain, H_LOG_POLICY_COUNT),
        "settings_word": i32(plain, H_SETTINGS_WORD),
        "slots": list(struct.unpack_from(f"<{SLOTS}i", plain, H_SLOTS)),
    }}
    try:
        w = walk(plain)
        out["check"] = "ok" if w.sha.digest() == bytes(plain[H_DIGEST:H_DIGEST + 20]) \
            else "digest does not match"
    except CheckError as failure:
        out["check"] = f"{failure.message} at offset {failure.offset}"
        w = None
    if w is not None:
        dpi = next(it["offset"] for it in w.items if it["name"] == "dpi_tables")
        pkt = next(it["offset"] for it in w.items if it["name"] == "packet_tables")
        dpi_out = {name: struct.unpack_from("<" + fmt, plain, dpi + at)[0]
                   for name, (at, fmt) in DPI.items()}
        dpi_out["log_bands"] = list(struct.unpack_from("<9i", plain, dpi + DPI_LOG_BANDS))
        dpi_out["apptype_index"] = list(struct.unpack_from("<256i", plain, dpi + DPI_APPTYPE_INDEX))
        out["dpi_tables"] = dpi_out
        out["packet_tables"] = {name: i32(plain, pkt + at) for name, at in PACKET.items()}
        out["pattern_sets"] = [pattern_set(plain, dpi, i) for i in range(16)]
        out["items"] = w.items
        out["mini_size"] = w.mini_size
        out["records"] = {it["name"]: decode_records(plain, it) for it in w.items
                          if it["name"] in DECODERS}
        if args.hex:
            item = next((it for it in w.items if it["name"] == args.hex), None)
            if item is None:
                print(json.dumps({"error": f"no item {args.hex}"}))
                return 1
            size, start = item["item_size"], item["offset"]
            out = {"item": args.hex, "records": [
                plain[start + size * i:start + size * (i + 1)].hex() for i in range(item["count"])]}
    print(json.dumps(out))
    return 0 if w is not None else 1


def cmd_resign(args):
    raw = open(args.input, "rb").read()
    if len(raw) < PLAIN_END + 4:
        print("resign: file too short", file=sys.stderr)
        return 1
    plain = descrambled(raw)
    if args.version:
        numbers = [int(n) for n in args.version.split(".")]
        if len(numbers) != 4:
            print("resign: --version needs A.B.C.D", file=sys.stderr)
            return 1
        struct.pack_into("<4i", plain, H_VERSION, *numbers)
    if args.revision is not None:
        struct.pack_into("<i", plain, H_REVISION, args.revision)
    for slot in args.slot:
        index, value = (int(x, 0) for x in slot.split("=", 1))
        struct.pack_into("<i" if value < 0x80000000 else "<I", plain, H_SLOTS + 4 * index, value)
    for patch in args.patch:
        offset, hexbytes = patch.split("=", 1)
        offset, data = int(offset, 0), bytes.fromhex(hexbytes)
        if offset < 0 or offset + len(data) > len(plain):
            print(f"resign: patch at {offset} is outside the file", file=sys.stderr)
            return 1
        plain[offset:offset + len(data)] = data
    try:
        digest = walk(plain).sha.digest()
        plain[H_DIGEST:H_DIGEST + 20] = digest
    except CheckError as failure:
        print(f"resign: warning: {failure.message} at offset {failure.offset}; "
              "the old digest is kept", file=sys.stderr)
    scramble(plain, PLAIN_END, len(plain) - 4, decode=False)
    open(args.output, "wb").write(plain)
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = parser.add_subparsers(dest="command", required=True)
    check = sub.add_parser("check")
    check.add_argument("file")
    dump = sub.add_parser("dump")
    dump.add_argument("file")
    dump.add_argument("--hex", metavar="ITEM")
    resign = sub.add_parser("resign")
    resign.add_argument("input")
    resign.add_argument("output")
    resign.add_argument("--version")
    resign.add_argument("--revision", type=lambda s: int(s, 0))
    resign.add_argument("--slot", action="append", default=[], metavar="N=V")
    resign.add_argument("--patch", action="append", default=[], metavar="OFFSET=HEX")
    args = parser.parse_args()
    return {"check": cmd_check, "dump": cmd_dump, "resign": cmd_resign}[args.command](args)


if __name__ == "__main__":
    sys.exit(main())
