#!/usr/bin/env python3
"""Drives the built kxc the way its users do: command line, plain and
encrypted policies, diagnostics, the guest lock, the earlier compilation and
write failures; the checker reads what it writes."""
import argparse
import fcntl
import json
import os
import shutil
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kxc_test_support import FACTORY, encrypt  # noqa: E402

OTHER = bytes.fromhex("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff")
MINIMAL = b"<fset>\n# a comment between elements\n</fset>\n"
failures = []


def expect(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


class Kxc:
    def __init__(self, binary, checker, work):
        self.binary, self.checker, self.work = binary, checker, work

    def dir(self, name):
        path = os.path.join(self.work, name)
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
        return path

    def run(self, *args, cwd, env_extra=None, timeout=120, shell_prefix=None):
        env = {k: v for k, v in os.environ.items() if k != "KXC_CONFIG"}
        env.update(env_extra or {})
        cmd = [self.binary, *args]
        if shell_prefix:
            cmd = ["bash", "-c", shell_prefix + ' exec "$@"', "kxc", *cmd]
        return subprocess.run(cmd, cwd=cwd, env=env, capture_output=True, timeout=timeout)

    def check(self, path):
        out = subprocess.run([sys.executable, self.checker, "check", path], capture_output=True, text=True)
        return out.returncode, out.stdout

    def dump(self, path, *rest):
        out = subprocess.run([sys.executable, self.checker, "dump", path, *rest], capture_output=True, text=True)
        return json.loads(out.stdout)


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def command_line(k):
    d = k.dir("cli")
    usage = b"[-g] [-h] [-r] [-s] [-o <outfile>] -c <infile>\n"
    for args, invalid in (([], False), (["-c"], False), (["-r", "stray", "-c", "x"], False),
                          (["-q", "-c", "x"], True), (["-rx", "-c", "x"], True)):
        out = k.run(*args, cwd=d)
        expect(out.returncode == 1 and out.stderr.endswith(usage), f"usage for {args}: {out.stderr}")
        expect((b"invalid option" in out.stderr) == invalid, f"invalid-option line for {args}")
    out = k.run("-h", cwd=d)
    expect(out.returncode == 0 and out.stderr.endswith(usage) and b"\nOptions:\n  -h " in out.stdout
           and out.stdout.endswith(b"\nversion: 1.0.0.1\n"), f"-h: {out.stdout}")
    out = k.run("-v", cwd=d)
    expect(out.returncode == 0 and out.stdout == b"1.0.0.1\n", f"-v: {out.stdout}")

    os.makedirs(os.path.join(d, "conf.d"))
    write(os.path.join(d, "conf.d", "policy"), MINIMAL)
    write(os.path.join(d, "first.xml"), b"<broken")
    out = k.run("-r", "-c", "first.xml", "-c", "conf.d/policy", cwd=d)
    expect(out.returncode == 0 and os.path.exists(os.path.join(d, "conf.nqf")),
           f"two -c / cut at the last dot: {out.stderr}")
    expect(b"can't open preload file - ignored conf.d/preload.nqf\n" in out.stdout, "preload path of conf.d")
    write(os.path.join(d, "policy"), MINIMAL)
    out = k.run("-r", "-c", "policy", cwd=d)
    expect(out.returncode == 0 and os.path.exists(os.path.join(d, "policy.nqf")), "bare input name")
    expect(out.stdout.startswith(b"can't open preload file - ignored ./preload.nqf\n"), f"bare preload {out.stdout}")
    out = k.run("-r", "-c", "policy", "-o", "chosen.bin", cwd=d)
    expect(out.returncode == 0 and os.path.exists(os.path.join(d, "chosen.bin")), "-o")
    long_name = "x" * 1100
    out = k.run("-r", "-c", "policy", "-o", long_name, cwd=d)
    expect(out.returncode == 1 and out.stderr.endswith(
        f"can't open {long_name} for writing: File name too long\n".encode()), "over-long -o")
    out = k.run("-r", "-c", "missing.xml", cwd=d)
    expect(out.returncode == 1 and out.stderr == b"can't open missing.xml\n", "missing input")


def minimal_policy(k):
    d = k.dir("minimal")
    write(os.path.join(d, "pol.xml"), MINIMAL)
    out = k.run("-r", "-s", "-c", "pol.xml", cwd=d)
    expect(out.returncode == 0, f"minimal: {out.stderr}")
    nqf = os.path.join(d, "pol.nqf")
    rc, said = k.check(nqf)
    expect(rc == 0, f"checker refused the minimal file: {said}")
    data = open(nqf, "rb").read()
    lines = out.stdout.decode().splitlines()
    expect(lines == ["can't open preload file - ignored ./preload.nqf", "hash: " + data[28:32].hex()],
           f"minimal stdout {lines}")
    err = out.stderr.decode()
    expect("total subops 1\n" in err, f"total subops: {err}")
    expect("4: note: no global interface config provided, using default\n" in err, f"default note: {err}")
    expect(os.path.exists(os.path.join(d, "kxc.stats")), "-s creates kxc.stats")
    dump = k.dump(nqf)
    expect(dump["header"]["version"] == [1, 0, 0, 1] and dump["header"]["settings_word"] == 1024, "header")
    expect(dump["packet_tables"]["interface_count"] == 1 and dump["dpi_tables"]["context_count"] == 1
           and dump["dpi_tables"]["content_type_count"] == 1, f"tables {dump['packet_tables']}")
    shutil.copy(nqf, nqf + ".first")
    k.run("-r", "-c", "pol.xml", cwd=d)
    expect(open(nqf + ".first", "rb").read() == open(nqf, "rb").read(), "two runs give identical files")
    return data


def encrypted(k, raw_bytes):
    d = k.dir("encrypted")
    salt = bytes(range(16))
    write(os.path.join(d, "pol.xml"), encrypt(MINIMAL, FACTORY, salt))
    out = k.run("-c", "pol.xml", cwd=d)
    expect(out.returncode == 0 and open(os.path.join(d, "pol.nqf"), "rb").read() == raw_bytes,
           f"encrypted copy compiles to the same bytes: {out.stderr}")

    conf = os.path.join(d, "other.conf")
    write(conf, b"# another deployment\n\npolicy_password_hex=" + OTHER.hex().encode() + b"\n")
    write(os.path.join(d, "other.xml"), encrypt(MINIMAL, OTHER, salt))
    out = k.run("-c", "other.xml", cwd=d, env_extra={"KXC_CONFIG": conf})
    expect(out.returncode == 0 and open(os.path.join(d, "other.nqf"), "rb").read() == raw_bytes,
           f"password from KXC_CONFIG: {out.stderr}")

    cases = []
    out = k.run("-c", "pol.xml", "-o", "wrong.nqf", cwd=d, env_extra={"KXC_CONFIG": conf})
    cases.append(("another password", out, "wrong.nqf", None))
    cipher = encrypt(MINIMAL * 4, FACTORY, salt)
    write(os.path.join(d, "cut.xml"), cipher[:-7])
    cases.append(("cut inside a block", k.run("-c", "cut.xml", cwd=d), "cut.nqf", b"Error reading input data:\n"))
    write(os.path.join(d, "plain.xml"), MINIMAL)
    cases.append(("plain without -r", k.run("-c", "plain.xml", cwd=d), "plain.nqf",
                  b"Error reading salt from encrypted input file - invalid magic number"))
    write(os.path.join(d, "short.xml"), b"Salted__0123")
    cases.append(("shorter than the salt header", k.run("-c", "short.xml", cwd=d), "short.nqf",
                  b"Error reading salt from encrypted input file"))
    bad_conf = os.path.join(d, "bad.conf")
    write(bad_conf, b"policy_password_hex=" + OTHER.hex().encode()[:-2] + b"zz\n")
    cases.append(("malformed settings", k.run("-c", "pol.xml", "-o", "m.nqf", cwd=d,
                                               env_extra={"KXC_CONFIG": bad_conf}), "m.nqf", b"error setting up bio"))
    write(os.path.join(d, "unknown.conf"), b"password=" + OTHER.hex().encode() + b"\n")
    cases.append(("unknown key", k.run("-c", "pol.xml", "-o", "u.nqf", cwd=d,
                                        env_extra={"KXC_CONFIG": os.path.join(d, "unknown.conf")}), "u.nqf", None))
    cases.append(("unreadable KXC_CONFIG", k.run("-c", "pol.xml", "-o", "n.nqf", cwd=d,
                                                  env_extra={"KXC_CONFIG": os.path.join(d, "absent.conf")}),
                  "n.nqf", None))
    for what, out, output, message in cases:
        expect(out.returncode == 1, f"{what}: rc {out.returncode}")
        expect(not os.path.exists(os.path.join(d, output)), f"{what}: a file was left")
        if message:
            expect(message in out.stderr, f"{what}: {out.stderr}")
        for secret in (FACTORY.hex(), OTHER.hex(), OTHER.hex()[:-2]):
            expect(secret.encode() not in out.stdout + out.stderr, f"{what}: the password was shown")


def diagnostics(k):
    d = k.dir("diagnostics")
    many = b"<fset>\n" + b"".join(b"<bogus%d/>\n" % i for i in range(12)) + b"</fset>\n"
    write(os.path.join(d, "many.xml"), many)
    out = k.run("-r", "-c", "many.xml", cwd=d)
    err = out.stderr.decode().splitlines()
    expect(out.returncode == 1 and err[-2:] == ["12: error: unrecognised element", "exit after 11 errs"],
           f"error limit: {err[-3:]}")
    expect(not os.path.exists(os.path.join(d, "many.nqf")), "error limit leaves no file")

    policy = (b"<fset>\n"
              b"<context id=\"1\" name=\"first\" cache=\"3\" on_subtree=\"/a/b\" on_locked=\"yes\"/>\n"
              b"<context id=\"2\"/>\n"
              b"<context id=\"3\" name=\"third\" on_context=\"nowhere\" colour=\"red\"/>\n"
              b"<InterfaceConfig interface=\"1\" AckStormDropConnection=\"1\" Weird=\"1\"/>\n"
              b"<InterfaceConfig EnableTCPStatefulInspection=\"1\"/>\n"
              b"stray words\n"
              b"<Unknown/>\n"
              b"</fset>\n")
    write(os.path.join(d, "ctx.xml"), policy)
    out = k.run("-r", "-c", "ctx.xml", cwd=d)
    expect(out.returncode == 1 and not os.path.exists(os.path.join(d, "ctx.nqf")), "errors block the file")
    expect(out.stderr.decode().splitlines() == [
        "3: error: missing name attribute",
        "4: error: context=\"third\": dependent context nowhere not previously defined",
        "4: error: context=\"third\": unrecognised context attribute",
        "5: note: Interface setting is no longer supported 'AckStormDropConnection'",
        "5: error: unexpected attribute",
        "6: error: no interface id specified",
        "7: note: spurious non comment text between elements",
        "8: error: unrecognised element",
        "6 errors during parsing",
    ], f"diagnostics: {out.stderr.decode()}")

    write(os.path.join(d, "trunc.xml"), b"<fset>\n<context id=\"1\" name=\"a\"/>\n")
    out = k.run("-r", "-c", "trunc.xml", cwd=d)
    expect(out.returncode == 1 and b": error: XML syntax error: no element found\n" in out.stderr
           and not os.path.exists(os.path.join(d, "trunc.nqf")), f"truncated policy: {out.stderr}")

    good = (b"<fset>\n"
            b"<context id=\"7\" name=\"alpha\" cache=\"3\" on_subtree=\"/a/b\" on_locked=\"yes\" on_update=\"x\"/>\n"
            b"<context id=\"8\" name=\"beta\" on_context=\"alpha\" byvar=\"tbl/x/var\"/>\n"
            b"<InterfaceConfig interface=\"0\" EnableTCPStatefulInspection=\"true\" IncomingConnectionLimit=\"0x10\"/>\n"
            b"<InterfaceConfig interface=\"2\" DenyTcpEcnFlags=\"1\"/>\n"
            b"</fset>\n")
    write(os.path.join(d, "good.xml"), good)
    out = k.run("-r", "-c", "good.xml", cwd=d)
    expect(out.returncode == 0 and b"no global interface config" not in out.stderr, f"good: {out.stderr}")
    nqf = os.path.join(d, "good.nqf")
    contexts = k.dump(nqf, "--hex", "contexts")["records"]
    expect(len(contexts) == 3 and contexts[0] == "00" * 40, f"contexts {contexts}")
    alpha, beta = (bytes.fromhex(r) for r in contexts[1:])
    pool = bytes.fromhex("".join(k.dump(nqf, "--hex", "byte_pool")["records"]))
    a = struct.unpack_from("<iiQiIiiIB", alpha)
    b = struct.unpack_from("<iiQiIiiIB", beta)
    expect(a[0] == 7 and a[1] == 3 and a[5] == 0 and a[8] == 0x0e, f"alpha {a}")
    expect(b[0] == 8 and b[6] == 1 and b[8] == 0, f"beta {b}")
    expect(pool[a[4]:].startswith(b"/a/b\0") and pool[b[4]:].startswith(b"tbl/x\0var\0")
           and b[7] == b[4] + 6 and pool[0] == 0x1c, f"pool {pool}")
    interfaces = k.dump(nqf, "--hex", "interfaces")["records"]
    words = [struct.unpack("<14i", bytes.fromhex(r)) for r in interfaces]
    expect(len(words) == 3 and words[0][:2] == (11, 1) and words[0][7] == 16 and words[1] == words[0]
           and words[2][11] == 1 and words[2][1] == 0, f"interfaces {words}")


def guest_lock(k):
    d = k.dir("lock")
    write(os.path.join(d, "pol.xml"), MINIMAL)
    lock_path = "/tmp/kxc.lck"
    if os.path.islink(lock_path):
        os.unlink(lock_path)
    fd = os.open(lock_path, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW, 0o660)
    fcntl.lockf(fd, fcntl.LOCK_EX)
    env = {k2: v for k2, v in os.environ.items() if k2 != "KXC_CONFIG"}
    blocked = subprocess.Popen([k.binary, "-g", "-r", "-c", "pol.xml"], cwd=d, env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    free_run = k.run("-r", "-c", "pol.xml", "-o", "free.nqf", cwd=d, timeout=60)
    expect(free_run.returncode == 0, "a run without -g takes no lock")
    time.sleep(1.0)
    expect(blocked.poll() is None, "a -g run waits for the lock")
    fcntl.lockf(fd, fcntl.LOCK_UN)
    os.close(fd)
    expect(blocked.wait(timeout=60) == 0, "the -g run goes on once the lock is free")

    os.unlink(lock_path)
    target = os.path.join(d, "lock-target")
    os.symlink(target, lock_path)
    try:
        out = k.run("-g", "-r", "-c", "pol.xml", "-o", "sym.nqf", cwd=d, timeout=60)
        expect(out.returncode == 0 and not os.path.exists(target), "the lock path's symlink is not followed")
    finally:
        os.unlink(lock_path)


def preload_cases(k):
    d = k.dir("preload")
    tool = [sys.executable, k.checker]
    first = b"<fset>\n<context id=\"1\" name=\"old\" on_subtree=\"AAAA\"/>\n</fset>\n"
    write(os.path.join(d, "first.xml"), first)
    out = k.run("-r", "-c", "first.xml", "-o", "earlier.nqf", cwd=d)
    expect(out.returncode == 0, "earlier compilation")
    earlier = open(os.path.join(d, "earlier.nqf"), "rb").read()
    policy = b"<fset>\n<context id=\"2\" name=\"new\" on_subtree=\"BBBB\"/>\n</fset>\n"
    write(os.path.join(d, "pol.xml"), policy)
    preload = os.path.join(d, "preload.nqf")

    def compile_with(data):
        if data is None:
            if os.path.exists(preload):
                os.unlink(preload)
        else:
            write(preload, data)
        return k.run("-r", "-c", "pol.xml", cwd=d)

    def pool_of():
        return bytes.fromhex("".join(k.dump(os.path.join(d, "pol.nqf"), "--hex", "byte_pool")["records"]))

    out = compile_with(None)
    expect(out.returncode == 0 and pool_of() == b"\x1cBBBB\0", f"absent: {out.stdout}")

    out = compile_with(earlier)
    expect(out.returncode == 0 and b"config size %d mini size " % len(earlier) in out.stdout
           and pool_of() == b"\x1cAAAA\0BBBB\0", f"valid preload: {out.stdout} {out.stderr}")
    expect(k.check(os.path.join(d, "pol.nqf"))[0] == 0, "a compilation over a preload checks")

    dpi_offset = next(it["offset"] for it in k.dump(os.path.join(d, "earlier.nqf"))["items"]
                      if it["name"] == "dpi_tables")
    mini_size = json.loads(subprocess.run(tool + ["check", os.path.join(d, "earlier.nqf")],
                                          capture_output=True, text=True).stdout)["mini_size"]
    def flipped(offset):
        data = bytearray(earlier)
        data[offset] ^= 0x20
        return bytes(data)

    def resigned(*args):
        out_path = os.path.join(d, "resigned.nqf")
        subprocess.run(tool + ["resign", os.path.join(d, "earlier.nqf"), out_path, *args], capture_output=True)
        return open(out_path, "rb").read()

    mismatch = b"revision missmatch info=%s:rev=5059 expecting=1.0.0.1:rev=5059\n"
    cases = [
        ("changed hashed byte", flipped(mini_size + 20), b"corrupted preload file - ignored\n", False),
        ("changed header byte", flipped(100), b"corrupted preload file - ignored\n", False),
        ("changed trailer", flipped(len(earlier) - 1), b"bad trailing magic ", False),
        ("another major number", resigned("--version", "2.0.0.1"), mismatch % b"2.0.0.1", False),
        ("too short", earlier[:100], b"corrupted preload file - ignored\n", False),
        ("bad content_type_count", resigned("--patch", "%d=%s" % (dpi_offset + 1800,
                                                                   struct.pack("<i", 300).hex())),
         b"corrupted preload file - ignored\n", False),
        ("another build number", resigned("--version", "1.0.0.9"), mismatch % b"1.0.0.9", True),
    ]
    for what, data, message, used in cases:
        out = compile_with(data)
        expect(out.returncode == 0, f"preload {what}: rc {out.returncode} {out.stderr}")
        expect(message in out.stderr, f"preload {what}: {out.stderr}")
        expect(pool_of() == (b"\x1cAAAA\0BBBB\0" if used else b"\x1cBBBB\0"), f"preload {what}: pool")
    os.unlink(preload)


def write_failure(k):
    d = k.dir("writefail")
    write(os.path.join(d, "pol.xml"), MINIMAL)
    out = k.run("-r", "-c", "pol.xml", cwd=d, shell_prefix="trap '' XFSZ; ulimit -f 20;")
    expect(out.returncode == 1 and b"kxx_write_filters failed, deleting pol.nqf\n" in out.stderr
           and not os.path.exists(os.path.join(d, "pol.nqf")), f"write failure: {out.stderr[-300:]}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kxc", required=True)
    parser.add_argument("--checker", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--only")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    k = Kxc(os.path.abspath(args.kxc), os.path.abspath(args.checker), os.path.abspath(args.work))
    steps = [("command_line", command_line), ("minimal", None), ("diagnostics", diagnostics),
             ("guest_lock", guest_lock), ("preload", preload_cases), ("write_failure", write_failure)]
    raw = minimal_policy(k)
    encrypted(k, raw)
    for name, step in steps:
        if step and (not args.only or args.only == name):
            step(k)
    print(f"{len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
