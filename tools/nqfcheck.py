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
import ipaddress
import json
import re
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
    "contypes": ("<IIiIBBHiHHii", ("low_port", "high_port", "interfaces", "specific_ip", "flags", "flags2",
                                   "icmp_type", "ssl_id", "content_type", None, "fwd_init", "bwd_init")),
}
CONTYPE_FLAGS = ("ssl", "inbound", "tcp", "udp", "icmp_type", "tag0_rule", "tag1_rule", "ssl_um_key")
CONTYPE_FLAGS2 = ("many_ports", "http_rpq")
# Tables of plain 32-bit words, decoded as lists.
WORD_TABLES = ("fdef_first", "fdef_count", "conn_var_count", "state_slots", "event_first")

# Names of the settings slots 0-163 as the policy writes them; "X:high" is the
# high word of the 64-bit setting X, "X:full" the full value of the throttle X.
SETTING_NAMES = (
    ('TIMEOUTFRAGMENT',), ('TIMEOUTCLOSED',), ('TIMEOUTSYNSENT',), ('TIMEOUTSYNRCVD',),
    ('TIMEOUTFINWAIT',), ('TIMEOUTCLOSEWAIT',), ('TIMEOUTCLOSING',), ('TIMEOUTESTAB',),
    ('TIMEOUTLASTACK',), ('TIMEOUTUDP',), ('TIMEOUTICMP',), ('TIMEOUTDISCONNECT',),
    ('TIMEOUTERROR',), ('TIMEOUTBOOTSTART',), ('TIMEOUTCOLDSTART',), ('breachVeilPassiveMode',),
    ('networkDriverGlobalDetectOnlyMode',), ('TIMEOUTCONNCLEANUP',), ('MAXIPFRAG',),
    ('IPFRAGSENDTIMEEXCEEDED',), ('BLOCKIPV6',), ('PASSNULLIP',), ('BLOCKSAMESRCDSTIP',), (), (),
    ('pcapMode',), ('IDSCtrl',), ('TIMEOUTENDPOINTHISTORY',), ('logsPerSec',), (), (),
    ('maxConnectionsTcp',), ('maxConnectionsTcp:full',), ('maxConnectionsUdp',),
    ('maxConnectionsUdp:full',), ('maxConnectionsIcmp',), ('maxConnectionsIcmp:full',),
    ('maxConnectionsPeriodicCleanup',), ('maxConnectionsPacketizedCleanup',), ('tcpNsQueueMax',),
    ('tcpMssLimit',), ('logNodeMax', 'nodeMax'), (), ('tcpSilentRst',), ('debugMode',),
    ('debugPacketMax',), ('traceSeverity',), ('pduStateful',), ('pduStatefulFirst',),
    ('pduStatefulPeriod',), ('pduSnapLength',), ('standby',), ('lightweightNormalization',),
    ('standbyPulseInterval',), ('standbyPulseTimeout',), ('standbyStablePulse',),
    ('standbySecret1',), ('standbySecret1:high',), ('standbySecret2',), ('standbySecret2:high',),
    ('standbyDestIp',), ('standbyAdapter',), ('profileMode',), ('timeoutAckStorm',),
    ('connectionEventsTcp',), ('connectionEventsUdp',), ('connectionEventsIcmp',),
    ('bypassWaasConnections',), ('reassemblyOverlapFragAct',), ('reassemblyFragStreaming',),
    ('checkEvasiveRetransmit',), ('checkTcpChecksum',), ('fragMinOffset',), ('fragMinSize',),
    ('SSLSessionSize',), ('SSLSessionTime',), ('filterIPv4Tunnels',), ('filterIPv6Tunnels',),
    ('strictTeredoPortCheck',), ('dropTeredoAnomalies',), ('maxTunnelDepth',),
    ('dropTunnelDepthExceeded',), ('TeredoConnTimeout',), ('dropIPv6Type0',),
    ('dropIPZeroPayload',), ('dropIPv6SiteLocal',), ('dropIPv6Reserved',), ('dropIPv6Bogons',),
    ('drop6to4Bogons',), ('dropIPv6MinMTU',), ('firewallEnabled',),
    ('deepPackectInspectionEnabled',), ('allowEncryptedDataCollection',), ('rpqBlockMode',),
    ('dropUnknownSSLProtocol',), ('tcpPAWSWindow',), ('checkTcpPAWSZero',), ('checkPAWS',),
    ('checkFragmentedPackets',), ('checkTCPZeroFlags',), ('checkTCPCongestionFlags',),
    ('checkTCPUrgentFlags',), ('checkTCPSYNFINFlags',), ('checkTCPSYNRSTFlags',),
    ('checkTCPRSTFINFlags',), ('checkTCPSYNWithData',), ('checkTCPSplitHandshake',),
    ('checkRSTnoconnection',), ('checkFINnoconnection',), ('checkOUTnoconnection',),
    ('failureHandlingHardLimitsExceeded',), ('failureHandlingSoftLimitsExceeded',),
    ('failureHandlingSystemErrors',), ('sslRawInspectionDepth',), ('checkInvaidPacket',),
    ('bypassUnconcernedMac',), ('checkFailOpenSystemFailure',), ('checkFailOpenSanityFailure',),
    ('virtualInterfaceFWEnabled',), ('virtualInterfaceDPIEnabled',), ('exclusiveInterfaces',),
    ('RPQJammedRetransmitEventEnabled',), ('checkIpv6HeaderLength',),
    ('firewallProvideProcessInformation',), ('firewallProvideContainerInformation',),
    ('sslDropUnknownRecord',), ('sslUnknownRecordLimit',), ('forbidPacketDataCollection',),
    ('ConnectionMetricsEnabled',), ('ConnectionMetricsLimit',), ('SslBypassNonTLS',),
    ('SslInboundUmKeyEnabled',), ('SslOutboundUmKeyEnabled',), ('SslUmKeyExtraBufferMaximum',),
    ('SslUmKeyTimeout',), ('AppIsolationEnabled',), ('SslUmKeyFwdScanLimit',),
    ('SslUmKeyBwdScanLimit',), ('SslUmKeyExtraBufferMaximumTls13',), ('SslUmKeyBwdBufferEnabled',),
    ('SslUmKeyBwdBufferEnabledTls13',), ('ConnectionReferenceCountEnabled',),
    ('ConnectionMetricsNonStateful',), ('SslUmKeyOutboundRecordThrottle',),
    ('SslUmKeyOutboundRecordTimeout',), ('SslUmKeyAppCtrlRecordTimeout',),
    ('sslUnknownRecordLimitFTP',), ('dpiFwdScanLimit',), ('dpiBwdScanLimit',),
    ('dpiWideRangePortsScanLimitEnabled',), ('kwloEnabled',), ('allowUserNameInNetworkEvents',),
    ('userFwEnabled',), ('SslUmKeyBwdBufferMaximum',), ('dpiEventNoMerge',),
    ('SslUmKeyTotalBufferMaximum',), ('SslUmKeyIdleTimeout',), ('customizeForceAllowKXA',),
    ('customizeForceAllowKXM',), ('SslBypassLsaPPLPrecheck',), ('SslSniRpqEnabled',),
    ('SslUmKeyOutboundFailureAllowed',), ('rpqTxTimeout',), ('rpqRxTimeout',),
)


def settings_dump(plain):
    slots = struct.unpack_from(f"<{len(SETTING_NAMES)}i", plain, H_SLOTS)
    listed = [{"slot": slot, "names": list(names), "value": value}
              for slot, (names, value) in enumerate(zip(SETTING_NAMES, slots))]
    by_name = {name: value for names, value in zip(SETTING_NAMES, slots) for name in names}
    return listed, by_name


def ipv4_text(data):
    """An IPv4 field: the numeric value as a little-endian 32-bit integer."""
    value = u32(data, 0)
    return ".".join(str((value >> shift) & 0xFF) for shift in (24, 16, 8, 0))


def address_text(data, v6):
    if v6:
        return str(ipaddress.IPv6Address(bytes(data)))
    return ipv4_text(data)


def decode_address_pair(plain, item, first, second):
    out = []
    for index in range(item["count"]):
        at = item["offset"] + 36 * index
        v6 = plain[at + 32] & 1
        entry = {first: address_text(plain[at:at + 16], v6), second: address_text(plain[at + 16:at + 32], v6),
                 "ipv6": bool(v6), "flags": plain[at + 32], "reserved": plain[at + 33:at + 36].hex()}
        # IPv4 entries use only the first four bytes of each field.
        if not v6:
            entry["unused"] = (plain[at + 4:at + 16] + plain[at + 20:at + 32]).hex()
        out.append(entry)
    return out


def decode_packet_entries(plain, w):
    items = {it["name"]: it for it in w.items}
    out = {"ip_masks": decode_address_pair(plain, items["ip_masks"], "address", "mask"),
           "ip_ranges": decode_address_pair(plain, items["ip_ranges"], "first", "last")}
    ports = items["port_ranges"]
    out["port_ranges"] = [list(struct.unpack_from("<HH", plain, ports["offset"] + 4 * i))
                          for i in range(ports["count"])]
    macs, out["macs"] = items["macs"], []
    for index in range(macs["count"]):
        at = macs["offset"] + 10 * index
        length = struct.unpack_from("<H", plain, at)[0]
        shown = plain[at + 2:at + 2 + min(length, 8)]
        out["macs"].append({"length": length, "address": ":".join(f"{b:02x}" for b in shown),
                            "bytes": plain[at + 2:at + 10].hex()})
    sched, out["schedules"] = items["schedules"], []
    for index in range(sched["count"]):
        at = sched["offset"] + 24 * index
        bitmap = plain[at:at + 21]
        hours = [h for h in range(168) if bitmap[h // 8] >> (h % 8) & 1]
        out["schedules"].append({"hours": hours, "reserved": plain[at + 21:at + 24].hex()})
    return out


RULE_FLAGS = ((0x01, "flags_not"), (0x02, "any_flags"), (0x04, "no_icmp_code"), (0x08, "protocol_not"),
              (0x10, "frame_type_not"), (0x20, "direction"), (0x40, "logging"), (0x80, "type_1"))
RULE_FLAGS2 = ((0x01, "action_5"), (0x02, "pcap_hdr"), (0x04, "log_data"), (0x08, "log_first_pdu"),
               (0x10, "automatic"))
ENDPOINT_FLAGS = ((0x01, "ip_not"), (0x02, "mac_not"), (0x04, "port_not"))


def flag_names(value, table):
    return [name for bit, name in table if value & bit]


def entries(table, first, count):
    return table[first:first + count] if count > 0 and first >= 0 else []


def decode_endpoint(plain, at, tables):
    masks_at, masks_n, ranges_at, ranges_n, ports_at, ports_n, macs_at, macs_n, neg = \
        struct.unpack_from("<8iB", plain, at)
    return {"ip_masks": entries(tables["ip_masks"], masks_at, masks_n),
            "ip_ranges": entries(tables["ip_ranges"], ranges_at, ranges_n),
            "ports": entries(tables["port_ranges"], ports_at, ports_n),
            "macs": [m["address"] for m in entries(tables["macs"], macs_at, macs_n)],
            "descriptors": [masks_at, masks_n, ranges_at, ranges_n, ports_at, ports_n, macs_at, macs_n],
            "negations": flag_names(neg, ENDPOINT_FLAGS), "reserved": plain[at + 33:at + 36].hex()}


def decode_users(plain, w):
    items = {it["name"]: it for it in w.items}
    pool = items["packet_bytes"]
    pool_bytes = plain[pool["offset"]:pool["offset"] + pool["count"]]
    out = []
    for index in range(items["users"]["count"]):
        name_at, name_n, sid_at, sid_n = struct.unpack_from("<4i", plain, items["users"]["offset"] + 16 * index)
        out.append({"name": pool_bytes[name_at:name_at + name_n].decode(errors="replace"),
                    "sid": pool_bytes[sid_at:sid_at + sid_n].hex(), "raw": [name_at, name_n, sid_at, sid_n]})
    return out


def decode_packet_rules(plain, w, tables):
    item = next(it for it in w.items if it["name"] == "packet_rules")
    out = []
    for index in range(item["count"]):
        at = item["offset"] + 144 * index
        (rtype, rid, protocol, protocol2, interfaces, frame_type, schedule, context, action,
         priority) = struct.unpack_from("<iiHHiH2xi4xiiH", plain, at)
        local, remote = struct.unpack_from("<2i", plain, at + 112), struct.unpack_from("<2i", plain, at + 120)
        icmp_type, icmp_code, tcp_flags, flags, flags2, period = struct.unpack_from("<HHHBBi", plain, at + 128)
        out.append({
            "type": rtype, "id": rid, "protocol": protocol, "protocol2": protocol2, "interfaces": interfaces,
            "frame_type": frame_type, "schedule": schedule, "context": context, "action": action,
            "priority": priority, "source": decode_endpoint(plain, at + 40, tables),
            "dest": decode_endpoint(plain, at + 76, tables),
            "local_users": entries(tables["users"], *local), "remote_users": entries(tables["users"], *remote),
            "user_descriptors": [list(local), list(remote)],
            "icmp_type": icmp_type, "icmp_code": icmp_code, "tcp_flags": tcp_flags,
            "flags": flag_names(flags, RULE_FLAGS), "flags2": flag_names(flags2, RULE_FLAGS2),
            "log_pdu_period": period,
            "reserved": (plain[at + 18:at + 20] + plain[at + 24:at + 28] + plain[at + 38:at + 40]
                         + plain[at + 140:at + 144]).hex()})
    return out


def bit_runs(data, nbits):
    """The set bits of a bitmap of little-endian 32-bit words (bit n of word
    n / 32 at bit n % 32) as [first, last] runs."""
    bits = format(int.from_bytes(bytes(data), "little"), "b")[::-1].ljust(nbits, "0")
    return [[m.start(), m.end() - 1] for m in re.finditer("1+", bits)]


def decode_micro(plain, w):
    out = {}
    for name in ("micro_a", "micro_b"):
        item = next(it for it in w.items if it["name"] == name)
        tables = []
        for index in range(item["count"]):
            at = item["offset"] + 16416 * index
            tables.append({"protocols": bit_runs(plain[at:at + 32], 256),
                           "tcp": bit_runs(plain[at + 32:at + 8224], 65536),
                           "udp": bit_runs(plain[at + 8224:at + 16416], 65536)})
        out[name] = tables
    return out


LOG_KINDS = {1: "Frame", 2: "Interface", 3: "Direction", 4: "Action", 5: "FilterID", 6: "Status", 7: "Note",
             8: "Flags", 9: "DestIP", 10: "SourceIP", 11: "DestPort", 12: "SourcePort", 13: "DestMAC",
             14: "SourceMAC", 15: "PacketSize", 16: "TimeStamp", 17: "Generated", 18: "ClosingRange",
             19: "ClosingAny", 20: "Unnamed"}
LOG_FLAGS = ((0x01, "pdu"), (0x02, "syslog"), (0x04, "ignore"), (0x08, "bypass"))


def decode_log_field(plain, at, tables):
    kind = plain[at + 3]
    low, high = struct.unpack_from("<II", plain, at + 8)
    field = {"kind": kind, "name": LOG_KINDS.get(kind, "none"), "low": low, "high": high,
             "extra": plain[at + 16:at + 24].hex(), "zero": (plain[at:at + 3] + plain[at + 4:at + 8]).hex()}
    if kind in (2, 13, 14):
        field["macs"] = [m["address"] for m in entries(tables["macs"], low, high)]
    elif kind in (11, 12):
        field["ports"] = entries(tables["port_ranges"], low, high)
    elif kind in (9, 10):
        first, ranges, masks = struct.unpack_from("<3H", plain, at + 8)
        field["ip_list"] = [first, ranges, masks]
        field["ip_masks"] = entries(tables["ip_masks"], first, masks)
    return field


def decode_log_policies(plain, w, tables):
    item = next(it for it in w.items if it["name"] == "log_policies")
    out = []
    for index in range(item["count"]):
        at = item["offset"] + 512 * index
        pid, priority, memory, pdu = struct.unpack_from("<HHii", plain, at)
        count = u32(plain, at + 504)
        out.append({"id": pid, "priority": priority, "memory": memory, "pdu": pdu,
                    "flags": flag_names(plain[at + 20], LOG_FLAGS), "field_count": count,
                    "frame_type": plain[at + 36:at + 38].hex(), "protocol": plain[at + 38],
                    "select_flags": plain[at + 39],
                    "fields": [decode_log_field(plain, at + 24 + 24 * f, tables) for f in range(min(count, 20))],
                    "zero": (plain[at + 12:at + 20] + plain[at + 21:at + 24] + plain[at + 508:at + 512]).hex()})
    return out


# Instruction opcodes by name; a name with '!' is the negated form (bit 0x80).
OPCODES = {
    0x00: "NOP", 0x01: "BREAK", 0x02: "EQ", 0x82: "!EQ", 0x03: "MASK", 0x83: "!MASK",
    0x05: "GT", 0x85: "!GT", 0x06: "LT", 0x86: "!LT", 0x07: "UGT", 0x87: "!UGT",
    0x08: "ULT", 0x88: "!ULT", 0x09: "MGT", 0x89: "!MGT", 0x0a: "MLT", 0x8a: "!MLT",
    0x04: "AND", 0x0b: "ADD", 0x0c: "XOR", 0x0d: "SUB", 0x0e: "OR", 0x0f: "MUL",
    0x10: "DIV", 0x11: "MOD", 0x12: "SHIFTL", 0x13: "SHIFTR", 0x15: "LOADIMM",
    0x16: "LOADIMMH", 0x17: "LOAD1", 0x18: "LOAD2BE", 0x19: "LOAD2LE", 0x1a: "LOAD4BE",
    0x1b: "LOAD4LE", 0x1c: "LOADVAR", 0x1d: "STOREVAR", 0x1e: "GLOADVAR", 0x1f: "GSTOREVAR",
    0x20: "GADD", 0x21: "PGSET", 0x22: "PGCLR", 0x23: "PGTEST", 0xa3: "!PGTEST",
    0x24: "PGRESET", 0x25: "PGCMPEQ", 0xa5: "!PGCMPEQ", 0x26: "PGCMPEQNODUP",
    0xa6: "!PGCMPEQNODUP", 0x2a: "EDREPLACE", 0x2b: "EDREPLACEFILL", 0x2c: "EDINSERT",
    0x2d: "EDDELETE", 0x2e: "EDCOPY", 0x31: "STARTCOUNT", 0x32: "CLRCOUNT", 0x33: "DROP",
    0x34: "DROPQ", 0x35: "SETDROP", 0x36: "CLRDROP", 0x37: "LOG", 0x38: "LOGR",
    0x41: "IFTHEN", 0x40: "JUMP", 0x39: "OPEN", 0x3a: "CLOSE", 0x3b: "CANCEL", 0x3c: "FLUSH",
    0x3d: "IFOPEN", 0xbd: "!IFOPEN", 0x3e: "SKIP", 0x3f: "CALL", 0x43: "LEX",
    0x44: "LEXREGION", 0x46: "MODINSERT", 0x47: "MODREMOVE", 0x48: "MODSCOPE",
    0x49: "STRALLOC", 0x4a: "STRFREE", 0x4b: "STRCAT", 0x4c: "STRLOAD", 0x4d: "STRTOD",
    0x4e: "STRTOX", 0x4f: "STRFMTX", 0x50: "STRFMTD", 0x51: "STRGET", 0x52: "STRSET",
    0x53: "STRLEN", 0x54: "STRTRUNK", 0x55: "STRSUBSTR", 0x56: "STRNOTE2",
    0x57: "DRULE_ALLOC", 0x58: "DRULE_SOURCE_IP", 0x59: "DRULE_SOURCE_IP_MASK",
    0x5a: "DRULE_DEST_IP", 0x5b: "DRULE_DEST_IP_MASK", 0x5c: "DRULE_SOURCE_PORTS",
    0x5d: "DRULE_DEST_PORTS", 0x5e: "DRULE_PROTO", 0x5f: "DRULE_TIMEOUT",
    0x60: "DRULE_INCOMING", 0x61: "DRULE_ADD", 0x62: "SOURCE_PORT", 0x63: "DEST_PORT",
    0x64: "SOURCE_IP", 0x65: "DEST_IP", 0x66: "CONN_PROTO", 0x67: "PACKET_IP_PROTO",
    0x68: "PACKET_INTERFACE", 0x69: "PACKET_IP_HEADER_LEN", 0x6a: "PACKET_TRANSPORT_HEADER_LEN",
    0x6b: "PACKET_TRANSPORT_DATA_LEN", 0x6c: "PACKET_TRANSPORT_HEADER_LEX",
    0x6d: "PACKET_IP_HEADER_LEX", 0x6e: "PACKET_DEBUG", 0x6f: "SIGNAL", 0x70: "DEBUG",
    0x71: "DUMP", 0x72: "OFFSET", 0x73: "TABLE_GET", 0x74: "TABLE_SET", 0x75: "TABLE_FIND",
    0x76: "TABLE_FIRST", 0x77: "TABLE_NEXT", 0x78: "TABLE_ENDFOR",
}


def decode_subop(record):
    """Adds what an instruction's opcode and register byte mean."""
    opcode, regs = record["opcode"], record["regs"]
    record["name"] = OPCODES.get(opcode, f"?{opcode:#x}")
    record["negated"] = bool(opcode & 0x80)
    record["dst"] = regs & 0x0F
    record["a_reg"] = bool(regs & 0x10)
    record["b_reg"] = bool(regs & 0x20)
    return record


FILTER_FLAGS = ("packet_reset", "message_reset", "log_disabled", "log_modify", "log_drop", "log_passive",
                "log_data", "scheduled")
FILTER_FLAGS2 = ("log_first_pdu", "debug", "inbound", "bypass_scanner")


def decode_filter_def(plain, at):
    """A 104-byte filter definition, its flags by name."""
    (content_type, sequence, initial_state, _, fid, context, interfaces, pg_count, _, flags, flags2,
     schedule) = struct.unpack_from("<HHHHiiiHHBB21s", plain, at)
    start = list(struct.unpack_from("<6H", plain, at + 50))
    negated = plain[at + 62]
    end = list(struct.unpack_from("<6H", plain, at + 64))
    interval, string_base = struct.unpack_from("<i", plain, at + 80)[0], struct.unpack_from("<i", plain, at + 88)[0]
    return {"content_type": content_type, "sequence": sequence, "initial_state": initial_state, "id": fid,
            "context": context, "interfaces": interfaces, "pg_count": pg_count,
            "flags": [n for i, n in enumerate(FILTER_FLAGS) if flags >> i & 1],
            "flags2": [n for i, n in enumerate(FILTER_FLAGS2) if flags2 >> i & 1],
            "schedule": schedule.hex(), "start": start, "negated": bool(negated & 1), "end": end,
            "log_first_pdu_interval": interval, "string_base": string_base}


PAYLOAD_RULE_FLAGS = ("offset", "startcount", "nocase", "init", "pg", None, "tcp", "udp")
# In a pattern set's rule entries the trie marks its runs in bits 3 and 5.
SET_RULE_FLAGS = ("offset", "startcount", "nocase", "run_end", "pg", "same_length", "any_tcp", "any_udp")


def decode_rule(plain, at, names=PAYLOAD_RULE_FLAGS):
    """A 32-byte rule record: a pattern piece, an init rule or an event rule."""
    (sequence, content_type, length, pool_offset, first_op, dist_min, dist_max, leading, trailing, gap,
     extended, piece_end, chain_end, state, _, counter, nibbles, flags) = \
        struct.unpack_from("<HBBIiHHBBBBBBBBHBB", plain, at)
    return {"sequence": sequence, "content_type": content_type, "length": length, "pool_offset": pool_offset,
            "first_op": first_op, "dist_min": dist_min, "dist_max": dist_max, "leading": leading,
            "trailing": trailing, "gap": gap, "extended": extended, "piece_end": piece_end,
            "chain_end": chain_end, "state": state, "counter": counter, "cmask": nibbles & 15,
            "ctest": nibbles >> 4, "flags": flags,
            "flag_names": [n for i, n in enumerate(names) if n and flags >> i & 1]}


def decode_first_bytes(plain, at):
    """A first-byte table: for each byte value with a bit set, its content types."""
    out = {}
    for byte in range(256):
        entry = plain[at + 32 * byte:at + 32 * (byte + 1)]
        types = [t for t in range(256) if entry[t // 8] >> (t % 8) & 1]
        if types:
            out[str(byte)] = types
    return out


def decode_pattern_sets(plain, w):
    """Each compiled set's rule entries (entry 0 unused) and counters."""
    items = {it["name"]: it for it in w.items}
    out = {}
    for index in range(16):
        rules, counters = items.get(f"set{index}.rules"), items.get(f"set{index}.counters")
        if rules is None:
            continue
        numbers = list(struct.unpack_from(f"<{counters['count']}i", plain, counters["offset"]))
        out[str(index)] = {
            "rules": [decode_rule(plain, rules["offset"] + 32 * i, SET_RULE_FLAGS) for i in range(rules["count"])],
            "counters": numbers,
            # Every counter names one of the entries the set holds.
            "counters_in_range": all(0 <= n < rules["count"] for n in numbers),
        }
    return out


def decode_payload_block(plain, at):
    """The URI options block."""
    bits = lambda base: [b for b in range(256) if plain[at + base + b // 8] >> (b % 8) & 1]
    depth, length, flags = struct.unpack_from("<HHB", plain, at + 96)
    names = ("raw_given", "latin1_raw", "ctrl_raw", "latin1_uri", "latin1_query", "nocheck_traversal")
    return {"raw_disallowed": bits(0), "uri_disallowed": bits(32), "query_disallowed": bits(64),
            "max_pathdepth": depth, "max_pathlen": length,
            "flags": [n for i, n in enumerate(names) if flags >> i & 1],
            "detect": list(struct.unpack_from("<10H", plain, at + 102))}


def decode_records(plain, item):
    fmt, names = DECODERS[item["name"]]
    out = []
    for index in range(item["count"]):
        values = struct.unpack_from(fmt, plain, item["offset"] + item["item_size"] * index)
        record = {n: v for n, v in zip(names, values) if n is not None}
        if item["name"] == "subops":
            record = decode_subop(record)
        elif item["name"] == "contypes":
            record["flag_names"] = [n for i, n in enumerate(CONTYPE_FLAGS) if record["flags"] >> i & 1] + \
                [n for i, n in enumerate(CONTYPE_FLAGS2) if record["flags2"] >> i & 1]
        out.append(record)
    return out


def apptype_consistent(dpi_out, contypes):
    """Every content type in use points at a record of its own, or at none (-1)."""
    for ct in range(1, dpi_out["content_type_count"]):
        first = dpi_out["apptype_index"][ct]
        if first == -1:
            continue
        if not 0 <= first < len(contypes) or contypes[first]["content_type"] != ct:
            return False
    return True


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


# Type-program word codes, by the element that writes each.
TYPE_WORDS = {0: "byte", 1: "int2_le", 2: "int_le", 3: "int2_be", 4: "int_be", 5: "blob", 6: "struct",
              7: "string", 8: "string_hold", 10: "dstring", 11: "dstring_nocase", 12: "dstring_end",
              13: "regex", 14: "bytescan", 15: "munch", 16: "tok", 17: "peek", 18: "base", 20: "choice",
              21: "choice_end", 22: "case", 23: "case_default", 24: "min", 25: "max", 26: "scan_break",
              27: "scan", 28: "skip", 29: "scan_tag", 30: "code", 31: "loop", 32: "rep", 33: "case_end",
              34: "onerror", 35: "label_jump", 36: "jump", 37: "then", 38: "do", 39: "unwind", 40: "limit",
              41: "limit_end", 42: "try", 43: "try_end", 44: "catch", 45: "protected_end", 46: "tokbuf",
              47: "tokbuf_end", 48: "tokclr", 49: "tokcmp", 50: "number", 51: "plug", 52: "dbg", 53: "t",
              54: "f", 55: "ret"}


def decode_types(words):
    """Names each word by its code."""
    for word in words:
        word["name"] = TYPE_WORDS.get(word["code"], "unknown")
    return words


def pool_name(pool, at):
    """The NUL-terminated text at `at` of the byte pool, or None."""
    if not 0 <= at < len(pool):
        return None
    end = pool.find(b"\0", at)
    return None if end < 0 else bytes(pool[at:end])


def split_types(words, pool):
    """Types are appended one after the other, each opening with its header
    {55, byte-pool offset of its name}; offset 0 never names an item, while
    a `ret` and the end word of a type carry 0. So a type runs from a word
    55 with a non-zero argument to the word before the next such word, or to
    the end of the table. Words before the first header are listed apart.
    Each header must name a NUL-terminated text stored twice in a row (the
    second copy names the type for its code) past the previous header's,
    as the pool only grows."""
    headers = [at for at, word in enumerate(words) if word["code"] == 55 and word["arg"] != 0]
    out = {"outside": [dict(word, at=at) for at, word in enumerate(words[:headers[0] if headers else len(words)])],
           "types": []}
    last_offset = 0
    for n, first in enumerate(headers):
        last = (headers[n + 1] if n + 1 < len(headers) else len(words)) - 1
        offset = words[first]["arg"]
        name, problems = pool_name(pool, offset), []
        if name is None:
            problems.append("header names no text of the byte pool")
        elif pool_name(pool, offset + len(name) + 1) != name:
            problems.append("name is not stored twice")
        if offset <= last_offset:
            problems.append("name offset not past the previous type's")
        last_offset = max(last_offset, offset)
        if words[last]["code"] != 55 or last == first:
            problems.append("last word is not 55")
        out["types"].append({
            "name": None if name is None else name.decode(errors="replace"),
            "header": dict(words[first], at=first, name="header"), "index": first + 1, "range": [first, last],
            "words": [dict(words[at], at=at) for at in range(first + 1, last + 1)], "problems": problems})
    return out


def decode_hp_tables(plain, it):
    out = []
    for i in range(it["count"]):
        words = struct.unpack_from("<259i", plain, it["offset"] + 1036 * i)
        out.append({"skip": list(words[:256]), "length": words[256], "pool_offset": words[257],
                    "nocase": words[258]})
    return out


def decode_bp_patterns(plain, it):
    out = []
    for i in range(it["count"]):
        at = it["offset"] + 1052 * i
        head = struct.unpack_from("<3I", plain, at)
        tail = struct.unpack_from("<3IB", plain, at + 4 * 259)
        out.append({"optional": head[0], "block_start": head[1], "block_end": head[2],
                    "repeatable": tail[0], "start": tail[1], "accepting": tail[2], "flags": tail[3]})
    return out


def decode_class_tables(plain, it):
    return [list(plain[it["offset"] + 256 * i:it["offset"] + 256 * (i + 1)]) for i in range(it["count"])]


LEXER_TABLES = {"hp_tables": decode_hp_tables, "bp_patterns": decode_bp_patterns,
                "class_tables": decode_class_tables}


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
    out["settings"], out["settings_by_name"] = settings_dump(plain)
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
        for it in w.items:
            if it["name"] == "filter_defs":
                out["records"]["filter_defs"] = [decode_filter_def(plain, it["offset"] + 104 * i)
                                                 for i in range(it["count"])]
            elif it["name"] == "payload_block" and it["count"] >= 122:
                out["records"]["payload_block"] = decode_payload_block(plain, it["offset"])
            elif it["name"] == "event_rules":
                out["records"]["event_rules"] = [decode_rule(plain, it["offset"] + 32 * i)
                                                 for i in range(it["count"])]
            elif it["name"] in WORD_TABLES:
                out["records"][it["name"]] = list(struct.unpack_from(f"<{it['count']}i", plain, it["offset"]))
            elif it["name"] == "dynamic_port_pairs":
                words = struct.unpack_from(f"<{it['count']}i", plain, it["offset"])
                out["records"]["dynamic_port_pairs"] = [{"kxm_id": words[i], "virtual_port": words[i + 1]}
                                                        for i in range(0, len(words) - 1, 2)]
            elif it["name"] in LEXER_TABLES:
                out["records"][it["name"]] = LEXER_TABLES[it["name"]](plain, it)
            elif it["name"] in ("first_byte_a", "first_byte_b"):
                out["records"][it["name"]] = decode_first_bytes(plain, it["offset"])
        if "typetab" in out["records"]:
            pool_item = next(it for it in w.items if it["name"] == "byte_pool")
            pool = bytes(plain[pool_item["offset"]:pool_item["offset"] + pool_item["count"]])
            out["records"]["types"] = split_types(decode_types(out["records"]["typetab"]), pool)
        out["records"]["pattern_sets"] = decode_pattern_sets(plain, w)
        out["records"].update(decode_packet_entries(plain, w))
        out["records"]["users"] = decode_users(plain, w)
        out["records"]["packet_rules"] = decode_packet_rules(plain, w, out["records"])
        out["records"]["log_policies"] = decode_log_policies(plain, w, out["records"])
        out["micro"] = decode_micro(plain, w)
        dpi_out["apptype_consistent"] = apptype_consistent(dpi_out, out["records"].get("contypes", []))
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
