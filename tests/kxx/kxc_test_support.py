"""Shared by the kxc policy tests: failure collection and the tools that read
the compiled files back (the checker and nqfread)."""
import json
import os
import subprocess
import sys

failures = []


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
