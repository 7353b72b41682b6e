"""Seeds of the compiler's fuzz targets, made at build time.

  kxc_fuzz_seeds.py policy OUT SOURCE...
      One seed per policy file (XML; other files are skipped): option byte
      0, then the text.
  kxc_fuzz_seeds.py reader OUT --kxc KXC --nqfgen NQFGEN SOURCE...
      Every nqfgen file and every file kxc -r compiles from the policies
      (seed files of the policy target or policy files), each twice: raw
      (mode byte 0, the file) and signed (mode byte 1, the micro-table and
      logging-policy counts, the descrambled body between mark 1 and the
      trailer).
A SOURCE is a file or a directory whose files are all taken. OUT is replaced.
"""
import argparse
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
import nqfcheck  # noqa: E402  (the format's constants and the byte scramble)


def source_files(sources):
    for source in sources:
        if os.path.isdir(source):
            for name in sorted(os.listdir(source)):
                path = os.path.join(source, name)
                if os.path.isfile(path):
                    yield path
        elif os.path.isfile(source):
            yield source


def policy_text(path):
    """The text of a policy file or of a seed of the policy target."""
    data = open(path, "rb").read()
    return data[1:] if data[:1] in (b"\x00", b"\x01", b"\x02", b"\x03") else data


def policies(sources):
    """The policy texts among the files: XML, not the expected outputs or the
    encrypted copies that may lie beside them."""
    for path in source_files(sources):
        text = policy_text(path)
        if text.lstrip()[:1] == b"<":
            yield text


def write_seed(out, prefix, data):
    name = f"{prefix}_{hashlib.sha1(data).hexdigest()[:12]}"
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)


def policy_seeds(args):
    for text in policies(args.sources):
        write_seed(args.out, "policy", b"\x00" + text)


def reader_pair(out, name, data):
    write_seed(out, f"raw_{name}", b"\x00" + data)
    if len(data) < nqfcheck.PLAIN_END + 4:
        return
    plain = nqfcheck.descrambled(data)
    micro = struct.unpack_from("<i", plain, nqfcheck.H_MICRO_COUNT)[0]
    policies = struct.unpack_from("<i", plain, nqfcheck.H_LOG_POLICY_COUNT)[0]
    if 0 <= micro < 256 and 0 <= policies < 256:
        body = bytes(plain[nqfcheck.PLAIN_END:len(plain) - 4])
        write_seed(out, f"signed_{name}", bytes([1, micro, policies]) + body)


def reader_seeds(args):
    with tempfile.TemporaryDirectory() as work:
        subprocess.run([args.nqfgen, work], check=True, stdout=subprocess.DEVNULL)
        for name in sorted(os.listdir(work)):
            reader_pair(args.out, "nqfgen_" + os.path.splitext(name)[0], open(os.path.join(work, name), "rb").read())
        for number, text in enumerate(policies(args.sources)):
            policy = os.path.join(work, f"p{number}.xml")
            with open(policy, "wb") as f:
                f.write(text)
            compiled = os.path.join(work, f"p{number}.nqf")
            run = subprocess.run([os.path.abspath(args.kxc), "-r", "-o", compiled, "-c", policy], cwd=work,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
            if run.returncode == 0 and os.path.exists(compiled):
                reader_pair(args.out, "compiled", open(compiled, "rb").read())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("kind", choices=("policy", "reader"))
    parser.add_argument("out")
    parser.add_argument("--kxc")
    parser.add_argument("--nqfgen")
    parser.add_argument("sources", nargs="*")
    args = parser.parse_intermixed_args()
    shutil.rmtree(args.out, ignore_errors=True)
    os.makedirs(args.out)
    (policy_seeds if args.kind == "policy" else reader_seeds)(args)
    if not os.listdir(args.out):
        # The replay needs a directory; an empty folder gives an empty seed.
        write_seed(args.out, "empty", b"\x00")
    return 0


if __name__ == "__main__":
    sys.exit(main())
