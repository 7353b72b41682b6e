#!/usr/bin/env python3
"""Whole-language fixtures: every policy in policies/ is compiled raw and
from an encrypted copy, twice each. Its exit status and standard-error lines
must be the expected ones, the parts of the checker's dump that its
.expected.json names must equal it, the checker and nqfread (full and mini)
must accept the file, and all four runs must give the same bytes."""
import argparse
import glob
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kxc_test_support import FACTORY, Readers, encrypt, expect, failures  # noqa: E402

POLICIES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "policies")
TAG_LINE = re.compile(r"tag (\d+): rules=\d+ pattern chars=\d+; orig states=\d+, total states=(\d+); "
                      r"compressed states=(\d+) firstoneway=(\d+); firstmatching=(\d+) total accepting=(\d+); "
                      r"rulesize=(\d+)$")


def differences(expected, actual, path="dump"):
    """Where the actual value departs from the expected one. Objects are
    compared on the keys the expectation names, lists item by item."""
    if isinstance(expected, dict):
        if not isinstance(actual, dict):
            return [f"{path}: not an object"]
        out = []
        for key, value in expected.items():
            if key not in actual:
                out.append(f"{path}.{key}: missing")
            else:
                out += differences(value, actual[key], f"{path}.{key}")
        return out
    if isinstance(expected, list):
        if not isinstance(actual, list) or len(actual) != len(expected):
            return [f"{path}: {len(expected)} items expected, got {actual}"]
        out = []
        for index, (want, got) in enumerate(zip(expected, actual)):
            out += differences(want, got, f"{path}[{index}]")
        return out
    return [] if expected == actual else [f"{path}: expected {expected!r}, got {actual!r}"]


def compile_in(r, d, name, data, raw):
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    with open(os.path.join(d, name + ".xml"), "wb") as f:
        f.write(data)
    env = {k: v for k, v in os.environ.items() if k != "KXC_CONFIG"}
    out = subprocess.run([r.kxc, *(["-r"] if raw else []), "-c", name + ".xml"], cwd=d, env=env,
                         capture_output=True, text=True, timeout=120)
    nqf = os.path.join(d, name + ".nqf")
    out.bytes = open(nqf, "rb").read() if os.path.exists(nqf) else None
    out.path = nqf
    return out


def tag_lines_match_sets(name, stderr, dump):
    """The assembly's statistics line of each tag repeats its set's counts."""
    for line in stderr:
        m = TAG_LINE.match(line)
        if m:
            tag, total, compressed, oneway, matching, accepting, rules = (int(x) for x in m.groups())
            s = dump["pattern_sets"][tag]
            expect((total, compressed, oneway, matching, accepting, rules) ==
                   (s["state_count"], s["compressed_count"], s["first_oneway"], s["first_matching"],
                    s["state_count"] - s["first_matching"], s["rule_count"]), f"{name}: {line} against {s}")


def fixture(r, xml):
    name = os.path.basename(xml)[:-len(".xml")]
    expected = json.load(open(os.path.join(POLICIES, name + ".expected.json")))
    plain = open(xml, "rb").read()
    salt = hashlib.sha256(name.encode()).digest()[:16]
    runs = [compile_in(r, os.path.join(r.work, name, "raw"), name, plain, True),
            compile_in(r, os.path.join(r.work, name, "raw2"), name, plain, True),
            compile_in(r, os.path.join(r.work, name, "encrypted"), name, encrypt(plain, FACTORY, salt), False),
            compile_in(r, os.path.join(r.work, name, "encrypted2"), name, encrypt(plain, FACTORY, salt[::-1]), False)]
    first = runs[0]
    for kind, out in zip(("raw", "raw again", "encrypted", "encrypted, other salt"), runs):
        expect(out.returncode == expected["rc"], f"{name} {kind}: rc {out.returncode}")
        lines = out.stderr.split("\n")[:-1]
        expect(lines == expected["stderr"], f"{name} {kind}: stderr {lines}")
        expect(out.bytes == first.bytes, f"{name} {kind}: not the bytes of the first raw run")
    if expected["dump"] is None:
        expect(first.bytes is None, f"{name}: a file was written")
        return
    if first.bytes is None:
        expect(False, f"{name}: no file written")
        return
    dump = r.dump(first.path)
    for problem in differences(expected["dump"], dump):
        expect(False, f"{name}: {problem}")
    expect(r.check(first.path) == 0, f"{name}: the checker refuses the file")
    expect(r.read(first.path) == 0, f"{name}: nqfread refuses the file")
    mini = subprocess.run([r.nqfread, first.path, "--mini", str(dump["mini_size"])], capture_output=True, text=True)
    expect(json.loads(mini.stdout)["rc"] == 0, f"{name}: the mini read of {dump['mini_size']} bytes fails")
    tag_lines_match_sets(name, expected["stderr"], dump)


def main():
    parser = argparse.ArgumentParser()
    for name in ("--kxc", "--checker", "--nqfread", "--work"):
        parser.add_argument(name, required=True)
    r = Readers(parser.parse_args())
    policies = sorted(glob.glob(os.path.join(POLICIES, "*.xml")))
    expect(len(policies) >= 3, f"fixtures found: {policies}")
    for xml in policies:
        fixture(r, xml)
    print(f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
