#!/usr/bin/env python3
"""The agent bridge hosted by rt_harness and driven by kxagent_client: code 1,
code 2 and code 11 store and apply their documents, decoding observers show
what the bridge sent, and a second start applies the stored documents again
with the secrets decrypted."""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

import cmd_server_test

SECRETS = {
    "proxy": "proxy-secret-one",
    "pluv": "pluv-secret-two",
    "db": "db-secret-three",
    "server": "server-secret-four",
    "vorra": "vorra-secret-five",
}

GLOBAL = f"""<AmGlobalConfig databaseKey="{SECRETS['db']}" zqbServerKey="{SECRETS['server']}"
 agentHardenPassword="" kxmProxyIDForGlobal="3" vorraProxyIDForGlobal="4" agentVersion="20.0.1.5"
 hostName="host-a">
<PluvSetting lumiSweepEnabled="true" lumiSweepServers="s1,s2" proxyPasswd="{SECRETS['pluv']}"
 lumiSweepProxyIDForGlobal="3"/>
<ScanOptionSetting skipFileSystemTypeListForOnDemandScan="nfs,cifs"/>
<ProxyConfigurations>
<ProxyConfiguration id="3" host="proxy.host" port="3128" option="1" user="pu" password="{SECRETS['proxy']}"/>
<ProxyConfiguration id="4" host="vorra.host" port="8080" option="1" user="vu" password="{SECRETS['vorra']}"/>
</ProxyConfigurations>
<ScanCacheSettings maxConcurrentScans="6"/>
<Features><Feature name="AM" state="1"/></Features>
</AmGlobalConfig>
"""

VM = """<AmSecurityConfig>
<FileHashSetting fileHashCalculationEnabled="true" fileHashTypeSHA256Enabled="true" maxFileHashFileSizeMB="50"/>
<KeldRuleSetting ruleExclusionEnabled="true" ruleExclusion="R1"/>
</AmSecurityConfig>
"""

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


def lines_of(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


class Harness(cmd_server_test.Harness):
    """rt_harness with the real bridge in place of its double, decoding
    observers beside it; each run journals in a directory of its own."""

    def __init__(self, harness, root, run):
        cmd_server_test.HARNESS = harness
        self.journal = os.path.join(root, f"journal{run}")
        os.makedirs(self.journal)
        super().__init__(
            os.path.join(root, "work"), journal=self.journal, options=("-P", "1", "-m", "0"),
            extra=("-s", "7ff000=register=11900D/1/0/0+11900E/1/0/0+11900A/1/0/0,"
                   "decode=11900d:11900e:11900a",
                   "-s", "564000=decode=564003", "-s", "232000=decode=232005"))

    def stop(self):
        """The exit status and the harness's standard error."""
        status = super().stop(60)[2]
        return status, self.log()

    def observed(self, name):
        return lines_of(os.path.join(self.journal, name))


def client(path, work, *request):
    run = subprocess.run([path, "--dir", work, *request], capture_output=True, text=True, timeout=60)
    return run.returncode, run.stdout


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--harness", required=True)
    parser.add_argument("--client", required=True)
    parser.add_argument("--version-file", required=True)
    args = parser.parse_args()

    root = tempfile.mkdtemp(prefix="kx_bridge_store_")
    made = []
    version_dir = os.path.dirname(args.version_file)
    probe = version_dir
    while probe and not os.path.isdir(probe):
        made.insert(0, probe)
        probe = os.path.dirname(probe)
    for d in made:
        os.mkdir(d)
    saved_version = None
    if os.path.exists(args.version_file):
        with open(args.version_file, "rb") as f:
            saved_version = f.read()
    try:
        os.makedirs(os.path.join(root, "work"))
        os.makedirs(os.path.join(root, "guests", "vm-1"))
        with open(os.path.join(root, "global.xml"), "w") as f:
            f.write(GLOBAL)
        with open(os.path.join(root, "vm.xml"), "w") as f:
            f.write(VM)

        # First start: nothing stored yet; the agent sends its documents.
        h = Harness(args.harness, root, 1)
        check(h.wait_for_socket(30), "command socket of the first start")
        rc, out = client(args.client, h.work, "global", os.path.join(root, "global.xml"))
        check(rc == 0 and out.splitlines() == ["seq=1 rc=0 len=15", "UpdateComponent"],
              f"first code 1 answers UpdateComponent: {out!r}")
        rc, out = client(args.client, h.work, "global", os.path.join(root, "global.xml"))
        check(rc == 0 and out.splitlines() == ["seq=1 rc=0 len=0"],
              f"identical code 1 answers nothing: {out!r}")
        rc, out = client(args.client, h.work, "vm", "vm-1", os.path.join(root, "vm.xml"))
        check(rc == 0 and out.startswith("seq=1 rc=0"), f"code 2: {out!r}")
        rc, out = client(args.client, h.work, "delete-vm", "vm-1")
        check(rc == 0 and out.startswith("seq=1 rc=0"), f"code 11: {out!r}")
        # After the agent's shutdown notice a code 1 on the same connection is
        # still stored, but refused.
        with open(os.path.join(root, "global-b.xml"), "w") as f:
            f.write(GLOBAL.replace('hostName="host-a"', 'hostName="host-b"'))
        rc, out = client(args.client, h.work, "stop", "--then", "global",
                         os.path.join(root, "global-b.xml"))
        check(rc == 0 and out.splitlines() == ["seq=1 rc=0 len=0", "seq=2 rc=-1 len=0"],
              f"code 1 after code 33: {out!r}")
        status, err = h.stop()
        check(status == 0, f"first harness run: {err[-2000:]}")

        observer = h.observed("status")
        global_lines = [l for l in observer if " 0x11900d 0x132000 1" in l]
        check(len(global_lines) == 2, f"two global configurations observed: {global_lines}")
        for line in global_lines:
            for value in (f'proxy_auth_pass="{SECRETS["proxy"]}"', f'database_key="{SECRETS["db"]}"',
                          f'zqb_server_key="{SECRETS["server"]}"', 'agent_harden_password=""',
                          'kxm_proxy.auth_pass="' + SECRETS["proxy"] + '"',
                          'vorra_proxy.auth_pass="' + SECRETS["vorra"] + '"', "conf_from_agent=1",
                          'pluv_servers="s1,s2"', "max_concurrent_scans=6"):
                check(value in line, f"0x11900D carries {value}: {line}")
        vm_lines = [l for l in observer if " 0x11900e 0x132000 1" in l]
        check(len(vm_lines) == 1 and 'uuid="vm-1" conf_from_agent=1' in vm_lines[0],
              f"0x11900E of code 2: {vm_lines}")
        check(any(" 0x11900a 0x100400 1" in l and 'vm="vm-1"' in l for l in observer),
              f"0x11900A from the core with the VM id: {observer}")
        sap = [l for l in h.observed("probe_564000") if " 0x564003 " in l]
        check(len(sap) == 1 and "flags=9 max_size=50 rule_exclusion_enabled=1 rule_exclusion=\"R1\"" in sap[0],
              f"0x564003: {sap}")
        skip = [l for l in h.observed("rthook") if " 0x319005 " in l]
        check(len(skip) == 2 and all(l.endswith('text="nfs,cifs"') for l in skip), f"0x319005: {skip}")
        workers = [l for l in h.observed("probe_232000") if " 0x232005 " in l]
        check(len(workers) == 2 and all(l.endswith("workers=6") for l in workers), f"0x232005: {workers}")

        with open(os.path.join(h.work, "amgblcfg.xml"), encoding="utf-8") as f:
            stored = f.read()
        for name, value in SECRETS.items():
            check(value not in stored, f"no clear {name} secret in amgblcfg.xml")
        check(stored.count("$crypto$") >= 5, "secrets in the $crypto$ form")
        check('hostName="host-b"' in stored, "the document after code 33 is stored")
        check(os.stat(os.path.join(h.work, "amgblcfg.xml")).st_mode & 0o777 == 0o600,
              "amgblcfg.xml is 0600")
        with open(os.path.join(root, "guests", "vm-1", "amvmcfg.xml")) as f:
            check(f.read() == VM, "amvmcfg.xml holds the body as received")

        # Second start: the warm start reloads both documents.
        h = Harness(args.harness, root, 2)
        check(h.wait_for_socket(30), "command socket of the second start")
        status, err = h.stop()
        check(status == 0, f"second harness run: {err[-2000:]}")
        observer = h.observed("status")
        global_lines = [l for l in observer if " 0x11900d 0x132000 1" in l]
        check(len(global_lines) == 1 and "conf_from_agent=0" in global_lines[0]
              and f'database_key="{SECRETS["db"]}"' in global_lines[0]
              and f'proxy_auth_pass="{SECRETS["proxy"]}"' in global_lines[0]
              and f'vorra_proxy.auth_pass="{SECRETS["vorra"]}"' in global_lines[0]
              and 'host_name="host-b"' in global_lines[0],
              f"reloaded global configuration with plain secrets: {global_lines}")
        vm_lines = [l for l in observer if " 0x11900e 0x132000 1" in l]
        check(len(vm_lines) == 1 and 'uuid="vm-1" conf_from_agent=0' in vm_lines[0],
              f"reloaded VM configuration: {vm_lines}")
        first_global = next((i for i, l in enumerate(observer) if " 0x11900d " in l), None)
        first_vm = next((i for i, l in enumerate(observer) if " 0x11900e " in l), None)
        check(first_global is not None and first_vm is not None and first_global < first_vm,
              "global before the VMs")
    finally:
        if saved_version is None:
            if os.path.exists(args.version_file):
                os.unlink(args.version_file)
        else:
            with open(args.version_file, "wb") as f:
                f.write(saved_version)
        for d in reversed(made):
            try:
                os.rmdir(d)
            except OSError:
                pass
        shutil.rmtree(root, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
