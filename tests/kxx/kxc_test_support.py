"""Shared by the kxc policy tests: failure collection and the tools that read
the compiled files back (the checker and nqfread)."""
import hashlib
import json
import os
import shutil
import subprocess
import sys

failures = []
# The compiler's factory policy password.
FACTORY = bytes.fromhex("5a0e27b1d4f83c96ae1077b52fd0c4e9a3b6186d25fe4a907c13bb8e60d9f274")


def encrypt(plain, password, salt):
    """An encrypted policy made without the compiler's code: "Salted__", the
    16-byte salt and AES-256-CBC with key and IV from PBKDF2-HMAC-SHA512."""
    derived = hashlib.pbkdf2_hmac("sha512", password, salt, 1000, 48)
    cipher = subprocess.run(["openssl", "enc", "-aes-256-cbc", "-K", derived[:32].hex(), "-iv",
                             derived[32:].hex(), "-nosalt"], input=plain, capture_output=True, check=True)
    return b"Salted__" + salt + cipher.stdout


def expect(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


class Readers:
    def __init__(self, args):
        self.kxc, self.checker = os.path.abspath(args.kxc), os.path.abspath(args.checker)
        self.nqfread, self.work = os.path.abspath(args.nqfread), os.path.abspath(args.work)

    def dump(self, path):
        out = subprocess.run([sys.executable, self.checker, "dump", path], capture_output=True, text=True)
        return json.loads(out.stdout)

    def check(self, path):
        return subprocess.run([sys.executable, self.checker, "check", path], capture_output=True).returncode

    def read(self, path):
        out = subprocess.run([self.nqfread, path], capture_output=True, text=True)
        return json.loads(out.stdout)["rc"]

    def compile_lines(self, name, lines, extra=()):
        """Writes the policy lines to WORK/name/pol.xml and compiles it raw. A
        written file must pass the checker and nqfread; its dump and bytes
        come back with the run."""
        d = os.path.join(self.work, name)
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
        with open(os.path.join(d, "pol.xml"), "w") as f:
            f.write("\n".join(lines) + "\n")
        out = subprocess.run([self.kxc, "-r", *extra, "-c", "pol.xml"], cwd=d, capture_output=True, text=True,
                             timeout=120)
        nqf = os.path.join(d, "pol.nqf")
        out.dump = None
        if os.path.exists(nqf):
            out.dump = self.dump(nqf)
            expect(out.dump["check"] == "ok", f"{name}: checker says {out.dump['check']}")
            expect(self.read(nqf) == 0, f"{name}: nqfread refuses the file")
            out.bytes = open(nqf, "rb").read()
        return out
