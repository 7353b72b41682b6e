#!/usr/bin/env python3
"""Drives the built kxc the way its users do: command line, plain and
encrypted policies, diagnostics, the guest lock, the earlier compilation and
write failures; the checker reads what it writes."""
import argparse
import ctypes
import fcntl
import json
import os
import re
import shutil
import signal
import stat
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
    # What is deleted is the run's own file beside the output, never the output's name.
    removed = re.search(rb"kxx_write_filters failed, deleting (pol\.nqf\.[0-9a-f]{8})\n", out.stderr)
    expect(out.returncode == 1 and removed is not None and not os.path.exists(os.path.join(d, "pol.nqf"))
           and os.listdir(d) == ["pol.xml"], f"write failure: {out.stderr[-300:]} {os.listdir(d)}")


def without_dac_override():
    """For a run as root: the child loses the right to pass over file modes,
    so an unwritable directory or an unreadable file is refused as for any
    user. None when that cannot be had here."""
    if os.geteuid() != 0:
        return lambda: None
    libc = ctypes.CDLL(None, use_errno=True)
    PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH = 24, 1, 2
    probe = subprocess.run([sys.executable, "-c", "import ctypes,sys; l=ctypes.CDLL(None); "
                            "sys.exit(l.prctl(24, 1, 0, 0, 0) != 0)"])
    if probe.returncode != 0:
        return None

    def drop():
        libc.prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0)
        libc.prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0)
    return drop


def run_plain(k, args, cwd, preexec=None, timeout=60):
    env = {key: v for key, v in os.environ.items() if key != "KXC_CONFIG"}
    try:
        return subprocess.run([k.binary, *args], cwd=cwd, env=env, capture_output=True, timeout=timeout,
                              preexec_fn=preexec)
    except subprocess.TimeoutExpired as hung:
        return subprocess.CompletedProcess(hung.cmd, -1, b"", b"timed out")


def output_safety(k, raw_bytes):
    """Whatever -o names keeps what it was when kxc refuses it or fails."""
    d = k.dir("output")
    write(os.path.join(d, "pol.xml"), MINIMAL)
    earlier = b"an earlier compiled file\n"
    drop = without_dac_override()

    def regular(name, mode=0o644):
        path = os.path.join(d, name)
        write(path, earlier)
        os.chmod(path, mode)
        return path

    def device(name, minor):
        path = os.path.join(d, name)
        try:
            os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(1, minor))
        except OSError:
            return None
        return path

    def fifo(name):
        path = os.path.join(d, name)
        os.mkfifo(path)
        return path

    def symlink(name):
        target = regular(name + ".target")
        os.symlink(target, os.path.join(d, name))
        return os.path.join(d, name)

    def hard_link(name):
        os.link(os.path.join(d, "pol.xml"), os.path.join(d, name))
        return os.path.join(d, name)

    def unwritable(name):
        sub = os.path.join(d, "ro")
        os.makedirs(sub, exist_ok=True)
        path = os.path.join(sub, name)
        write(path, earlier)
        os.chmod(sub, 0o555)
        return path

    def state(path):
        if not os.path.lexists(path):
            return None
        st = os.lstat(path)
        data = open(path, "rb").read() if stat.S_ISREG(st.st_mode) else None
        target = os.readlink(path) if stat.S_ISLNK(st.st_mode) else None
        return st.st_mode, st.st_ino, st.st_rdev, data, target

    cases = [
        ("a device node", lambda: device("null.dev", 3), b"not a regular file", None),
        ("a full device", lambda: device("full.dev", 7), b"not a regular file", None),
        ("a FIFO", lambda: fifo("out.fifo"), b"not a regular file", None),
        ("a symlink", lambda: symlink("link.nqf"), b"it is a symbolic link", None),
        ("the input itself", lambda: os.path.join(d, "pol.xml"), b"it is the input policy", None),
        ("a hard link to the input", lambda: hard_link("hard.nqf"), b"it is the input policy", None),
        ("an unwritable directory", lambda: unwritable("pol.nqf"), b"Permission denied", drop),
    ]
    for what, make, reason, preexec in cases:
        if preexec is None and what == "an unwritable directory":
            print(f"skip output case {what}: capabilities cannot be dropped here")
            continue
        path = make()
        if path is None:
            print(f"skip output case {what}: no device node can be made here")
            continue
        before = state(path)
        out = run_plain(k, ["-r", "-c", "pol.xml", "-o", path], d, preexec)
        expect(out.returncode == 1, f"output {what}: rc {out.returncode}")
        expect(out.stderr.endswith(b"can't open %s for writing: %s\n" % (path.encode(), reason)),
               f"output {what}: {out.stderr[-200:]}")
        expect(state(path) == before, f"output {what}: changed")
        leftovers = [n for n in os.listdir(os.path.dirname(path)) if re.search(r"\.[0-9a-f]{8}$", n)]
        expect(not leftovers, f"output {what}: left {leftovers}")
    os.chmod(os.path.join(d, "ro"), 0o755)

    # A normal run over an earlier file: the same bytes as ever, the earlier
    # file's mode kept, nothing left beside it.
    path = regular("kept.nqf", 0o640)
    out = run_plain(k, ["-r", "-c", "pol.xml", "-o", path], d)
    expect(out.returncode == 0 and open(path, "rb").read() == raw_bytes, f"normal run: {out.stderr[-200:]}")
    expect(stat.S_IMODE(os.stat(path).st_mode) == 0o640, "the replaced file keeps its mode")
    expect(not [n for n in os.listdir(d) if n.startswith("kept.nqf.")], "a normal run leaves nothing beside")

    # Killed while it writes a large file: the earlier file stays whole.
    policy = ["<fset>", '<filter id="1" name="big">']
    policy += ['  <rule pat="%08x%04x">drop "x"</rule>' % (i * 2654435761 % (1 << 32), i) for i in range(20000)]
    write(os.path.join(d, "big.xml"), ("\n".join(policy + ["</filter>", "</fset>"]) + "\n").encode())
    target = regular("big.nqf")
    killed = False
    for attempt in range(3):
        child = subprocess.Popen([k.binary, "-r", "-c", "big.xml"], cwd=d, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        deadline = time.time() + 120
        temp = None
        while temp is None and child.poll() is None and time.time() < deadline:
            temp = next((n for n in os.listdir(d) if n.startswith("big.nqf.")), None)
        if temp is not None:
            child.send_signal(signal.SIGSTOP)
            if os.path.exists(os.path.join(d, temp)):
                killed = True
        child.kill()
        child.wait()
        for n in os.listdir(d):
            if n.startswith("big.nqf."):
                os.unlink(os.path.join(d, n))
        if killed:
            break
        write(target, earlier)
    expect(killed, "the large write was never caught in progress")
    expect(open(target, "rb").read() == earlier, "a killed run replaced the earlier file")


def input_refusals(k):
    d = k.dir("input")
    os.makedirs(os.path.join(d, "policies"))
    write(os.path.join(d, "locked.xml"), MINIMAL)
    os.chmod(os.path.join(d, "locked.xml"), 0)
    drop = without_dac_override()
    cases = [("a directory", "policies", b"can't open policies: Is a directory\n", None),
             ("a device", "/dev/null", b"can't open /dev/null: it is a device\n", None),
             ("an unreadable file", "locked.xml", b"can't open locked.xml: Permission denied\n", drop)]
    for what, path, line, preexec in cases:
        if what == "an unreadable file" and preexec is None:
            print("skip input case: capabilities cannot be dropped here")
            continue
        out = run_plain(k, ["-r", "-c", path], d, preexec)
        expect(out.returncode == 1 and out.stderr == line, f"input {what}: {out.returncode} {out.stderr}")
    expect(sorted(os.listdir(d)) == ["locked.xml", "policies"], f"input refusals wrote {os.listdir(d)}")


def run_measured(k, policy, cwd):
    """kxc -r on the policy: its exit status, standard error and peak
    resident memory in MiB."""
    child = subprocess.Popen([k.binary, "-r", "-c", policy], cwd=cwd, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE)
    err = child.stderr.read()
    _, status, usage = os.wait4(child.pid, 0)
    child.returncode = os.WEXITSTATUS(status)
    child.stderr.close()
    return child.returncode, err, usage.ru_maxrss / 1024


def hostile_input(k, raw_bytes):
    """Long tokens, a pattern set past its bound and entities kxc does not
    read: each gets a clear line, in time and memory that stay small."""
    d = k.dir("hostile")
    big = 16 << 20
    bound = 1 << 20
    cases = [
        ("a 16 MB comment", b"<fset>\n<!-- " + b"c" * big + b" -->\n</fset>\n",
         b"2: error: comment longer than %d bytes\n" % bound),
        ("a 16 MB comment of short lines", b"<fset>\n<!--\n" + b"comment line\n" * (big // 13) + b"-->\n</fset>\n",
         b"2: error: comment longer than %d bytes\n" % bound),
        ("a 16 MB attribute", b'<fset>\n<context id="1" name="' + b"a" * big + b'"/>\n</fset>\n',
         b"2: error: element tag longer than %d bytes\n" % bound),
        ("a 16 MB line of text", b"<fset>\n" + b"t" * big + b"\n</fset>\n",
         b"2: error: text line longer than %d bytes\n" % bound),
    ]
    for what, policy, line in cases:
        write(os.path.join(d, "pol.xml"), policy)
        started = time.time()
        out = run_plain(k, ["-r", "-c", "pol.xml"], d, timeout=120)
        took = time.time() - started
        expect(out.returncode == 1 and out.stderr == line + b"1 errors during parsing\n",
               f"{what}: {out.returncode} {out.stderr[-300:]}")
        expect(not os.path.exists(os.path.join(d, "pol.nqf")), f"{what}: a file was written")
        print(f"{what}: refused in {took:.2f} s")

    # Just under the bound, over many lines or one: parsed, and the file is
    # the one the policy gives without them.
    for what, filler in (("a long comment", b"<!-- " + b"c" * (bound - 100) + b" -->\n"),
                         ("a long comment of lines", b"<!--\n" + b"comment line\n" * ((bound - 100) // 13) + b"-->\n"),
                         ("a long attribute", b'<context id="1" name="' + b"a" * (bound - 100) + b'"/>\n')):
        write(os.path.join(d, "pol.xml"), b"<fset>\n" + filler + MINIMAL[len(b"<fset>\n"):])
        out = run_plain(k, ["-r", "-c", "pol.xml"], d, timeout=120)
        expect(out.returncode == 0, f"{what}: {out.stderr[-300:]}")
        if what != "a long attribute":
            expect(open(os.path.join(d, "pol.nqf"), "rb").read() == raw_bytes, f"{what}: other bytes")

    # Millions of patterns in one tag: refused at the rule that passes the
    # set's bound, with its line, its filter and the tag, in little memory.
    # Written in pieces: the test itself stays small, since the child's peak
    # counts what it shared with this process before it started kxc.
    with open(os.path.join(d, "many.xml"), "w") as f:
        f.write('<fset>\n<filter id="1" name="many">\n')
        for start in range(0, 2000000, 10000):
            f.write("".join('  <rule pat="p%07d">drop "x"</rule>\n' % i for i in range(start, start + 10000)))
        f.write("</filter>\n</fset>\n")
    status, err, peak_mib = run_measured(k, "many.xml", d)
    said = err.decode().splitlines()
    expect(status == 1 and len(said) == 2 and said[1] == "1 errors during parsing"
           and re.fullmatch(r"\d+: error: filter=\"many\" rule=\d+: pattern set of tag 0 too large: "
                            r"more than 262144 states", said[0]) is not None, f"many patterns: {said[:3]}")
    expect(peak_mib < 512, f"many patterns: peak {peak_mib:.0f} MiB")
    print(f"many patterns: refused at {said[0].split(':')[0] if said else '?'}, peak {peak_mib:.0f} MiB")

    # Few states but many rule entries: 20,000 rules share the pattern "a",
    # and each of 300 words ending in "a" would hold them all.
    with open(os.path.join(d, "shared.xml"), "w") as f:
        f.write('<fset>\n<filter id="1" name="shared">\n')
        f.write('  <rule pat="a">drop "x"</rule>\n' * 20000)
        f.write('</filter>\n<filter id="2" name="words">\n')
        f.write("".join('  <rule pat="w%03da">drop "x"</rule>\n' % i for i in range(300)))
        f.write("</filter>\n</fset>\n")
    status, err, peak_mib = run_measured(k, "shared.xml", d)
    expect(status == 1 and err.endswith(
        b": error: pattern set of tag 0 too large: more than 4194304 rule entries, most of them for the pattern "
        b"of line 3\n") and not os.path.exists(os.path.join(d, "shared.nqf")), f"shared patterns: {err[-300:]}")
    expect(peak_mib < 512, f"shared patterns: peak {peak_mib:.0f} MiB")

    # Entities: kxc reads no file a policy names, and says so.
    write(os.path.join(d, "ent.xml"),
          b'<!DOCTYPE fset SYSTEM "outer.dtd" [\n<!ENTITY rules SYSTEM "rules.xml">\n]>\n'
          b"<fset>\n&rules;\n&undeclared;\n</fset>\n")
    out = run_plain(k, ["-r", "-c", "ent.xml"], d)
    err = out.stderr.decode().splitlines()
    expect(out.returncode == 0 and "5: note: external entity rules (rules.xml) is not read, left out" in err
           and "6: note: entity undeclared is not declared in the policy, left out" in err, f"entities: {err}")


def statistics_names(k):
    """A tab inside a core is escaped, since the core is a field of the
    tab-separated line; a tab in the filter's name, the line's last field,
    is written as it is."""
    d = k.dir("stats")
    write(os.path.join(d, "pol.xml"), b'<fset>\n<filter id="1" name="tab&#9;name">\n'
          b'  <rule pat="a&#9;b">drop "x"</rule>\n</filter>\n</fset>\n')
    out = run_plain(k, ["-r", "-s", "-c", "pol.xml"], d)
    lines = open(os.path.join(d, "kxc.stats"), "rb").read().splitlines()
    expect(out.returncode == 0 and b"0\ta\\x09b\t3\ttab\tname" in lines, f"statistics: {lines}")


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
             ("guest_lock", guest_lock), ("preload", preload_cases), ("write_failure", write_failure),
             ("input", input_refusals), ("statistics", statistics_names)]
    raw = minimal_policy(k)
    encrypted(k, raw)
    for name, step in steps:
        if step and (not args.only or args.only == name):
            step(k)
    for name, step in (("output", output_safety), ("hostile", hostile_input)):
        if not args.only or args.only == name:
            step(k, raw)
    print(f"{len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
