#!/usr/bin/env python3
"""Runs the independent checker against every sample file that nqfgen writes
and compares it with the C++ reader (nqfread)."""
import argparse
import json
import os
import struct
import subprocess
import sys

failures = []


def expect(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def run(*cmd):
    return subprocess.run(cmd, capture_output=True, text=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--nqfgen", required=True)
    parser.add_argument("--nqfread", required=True)
    parser.add_argument("--checker", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    gen = run(args.nqfgen, args.work)
    expect(gen.returncode == 0, f"nqfgen: {gen.stderr}")
    files = gen.stdout.split()
    expect(len(files) == 4, f"nqfgen wrote {files}")

    def checker(*rest):
        return run(sys.executable, args.checker, *rest)

    def nqfread(*rest):
        out = run(args.nqfread, *rest)
        return json.loads(out.stdout)

    for path in files:
        name = os.path.basename(path)
        check = checker("check", path)
        expect(check.returncode == 0, f"{name}: checker refused: {check.stdout}")
        if check.returncode != 0:
            continue
        verdict = json.loads(check.stdout)
        expect(verdict["tags"] == list(range(1, 32)), f"{name}: tags {verdict['tags']}")
        read = nqfread(path)
        expect(read["rc"] == 0, f"{name}: full read {read}")
        expect(read["mini_size"] == verdict["mini_size"], f"{name}: mini_size {read} {verdict}")
        expect(read["digest"] == verdict["digest"], f"{name}: digest {read} {verdict}")
        mini = nqfread(path, "--mini", str(verdict["mini_size"]))
        expect(mini["rc"] == 0, f"{name}: mini read {mini}")
        expect(nqfread(path, "--misalign")["rc"] == -1, f"{name}: misaligned read")

        dump = checker("dump", path)
        expect(dump.returncode == 0, f"{name}: dump failed: {dump.stdout[:200]}")
        dumped = json.loads(dump.stdout)
        expect(dumped["check"] == "ok" and len(dumped["header"]["slots"]) == 1024,
               f"{name}: dump {dumped.get('check')}")
        hexed = json.loads(checker("dump", path, "--hex", "macs").stdout)
        expect(all(len(r) == 20 for r in hexed["records"]), f"{name}: --hex macs")

        resigned = os.path.join(args.work, "resigned-" + name)
        out = checker("resign", path, resigned, "--version", "9.8.7.6")
        expect(out.returncode == 0 and out.stderr == "", f"{name}: resign {out.stderr}")
        expect(checker("check", resigned).returncode == 0, f"{name}: resigned file refused")
        expect(nqfread(resigned)["rc"] == 0, f"{name}: resigned file fails the full read")
        expect(json.loads(checker("dump", resigned).stdout)["header"]["version"] == [9, 8, 7, 6],
               f"{name}: resigned version")

        # Counts the walk follows, set to negative or huge values.
        items = {it["name"]: it["offset"] for it in dumped["items"]}
        dpi, pkt = items["dpi_tables"], items["packet_tables"]
        patches = {
            "micro_count -1": (4152, struct.pack("<i", -1)),
            "micro_count huge": (4152, struct.pack("<i", 0x7FFFFFFF)),
            "log_policy_count -5": (4312, struct.pack("<i", -5)),
            "pattern_set_count 17": (dpi + 4, struct.pack("<i", 17)),
            "pattern_set_count -1": (dpi + 4, struct.pack("<i", -1)),
            "content_type_count -1": (dpi + 1800, struct.pack("<i", -1)),
            "contype_count huge": (dpi + 1848, struct.pack("<i", 0x7FFFFFFF)),
            "pair_count -1": (dpi + 2976, struct.pack("<h", -1)),
            "byte_pool_len huge": (dpi + 2936, struct.pack("<i", 0x7FFFFFF0)),
            "set 0 state_count huge": (dpi + 8 + 40, struct.pack("<I", 0xFFFFFFFF)),
            "set 0 rule_count huge": (dpi + 8 + 84, struct.pack("<I", 0xFFFFFFFF)),
            "set 0 counter_count huge": (dpi + 8 + 80, struct.pack("<I", 0xFFFFFFFF)),
            "set 0 dense_count huge": (dpi + 8 + 108, struct.pack("<I", 0x40000000)),
            "interface_count -1": (pkt + 8, struct.pack("<i", -1)),
            "packet_bytes_len huge": (pkt + 72, struct.pack("<i", 0x7FFFFFFF)),
        }
        for what, (offset, data) in patches.items():
            if what.startswith("set 0") and dumped["dpi_tables"]["pattern_set_count"] == 0:
                continue  # an unused set's counts are never walked
            bad = os.path.join(args.work, "bad-" + name)
            out = checker("resign", path, bad, "--patch", f"{offset}={data.hex()}")
            expect(out.returncode == 0, f"{name} {what}: resign failed {out.stderr}")
            result = nqfread(bad)
            expect(result["rc"] in (-1, -28), f"{name} {what}: full read {result}")
            small = nqfread(bad, "--mini", str(verdict["mini_size"]))
            expect(small["rc"] in (0, -1, -28), f"{name} {what}: mini read {small}")
            check_bad = checker("check", bad)
            expect(check_bad.returncode == 1 and check_bad.stdout.startswith("check failed"),
                   f"{name} {what}: checker said {check_bad.stdout}")

        flipped = bytearray(open(path, "rb").read())
        flipped[4344] ^= 1
        bad = os.path.join(args.work, "flipped-" + name)
        open(bad, "wb").write(flipped)
        said = checker("check", bad).stdout
        expect(said == "check failed: mark 1 is not MAGIC, 1 at offset 4344\n", f"{name}: {said}")

    print(f"{len(files)} files, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
