#!/usr/bin/env python3
"""Detections as the host agent receives them: scan results and
behaviour-monitoring reports injected into the real bridge hosted by
rt_harness, and a file denied on the real-time road, read with
kxagent_client's listener."""
import argparse
import json
import os
import subprocess
import sys
import unittest
import xml.etree.ElementTree as ElementTree

import cmd_server_test
from cmd_server_test import Harness

VM = "4c4c4544-0031-3510-8052-b4c04f4e4432"


def document(event):
    root = ElementTree.fromstring(event["body"])
    attrs = dict(root.attrib)
    attrs.pop("recordTime")
    return root.tag, attrs


class Detections(unittest.TestCase):

    # The listener in the base, the bridge's work dir below it.
    setUp = cmd_server_test.Reports.setUp
    listen = cmd_server_test.Reports.listen

    def received(self, listener):
        out, err = listener.communicate(timeout=60)
        self.assertEqual(listener.returncode, 0, err)
        return [json.loads(line) for line in out.splitlines()]

    def stopped_clean(self, harness):
        _, _, status = harness.stop()
        self.assertEqual(status, 0, harness.log()[-3000:])
        self.assertNotIn("ERROR: AddressSanitizer", harness.log())
        self.assertNotIn("runtime error", harness.log())

    def test_each_reported_detection_and_behaviour_report_reaches_the_agent(self):
        listener = self.listen(3)
        harness = Harness(self.work)
        self.addCleanup(harness.kill)
        result = ("scanres " + VM + " profile=2 scantype=2 location=0 volknown=1 dosvol=C: prefix=8"
                  " path=/mnt/vm1/W%C3%A9/x%FF.exe qtn=q-77 qtnsize=4096 qtntype=1 act1=0 act2=4"
                  " res1=0 res2=9 code=2 engerr=0 layer=0 config=-1 engtype=4294967295"
                  " engver=12.0 patver=19.871 pid=321 image=/bin/cp aggr=0 keld=3"
                  " md5=abc container=ctr-1"
                  " det=First,(a.zip),1,3,255,0,0,2000000000,3999999999,cf8b"
                  " det=PACP_hidden det=Third,-,4")
        self.assertEqual(harness.run(f"inject 132006 132000 {result}"), "rc=0")
        self.assertEqual(harness.run("inject 132012 132000 bm vm-bm uid=1000 gid=100 act=4"
                                     " path=/tmp/e.sh target=/etc/shadow ttype=2 proc=sh"), "rc=0")
        events = self.received(listener)
        self.assertEqual([(e["sock"], e["type"], e["vm"]) for e in events],
                         [("am", 2, VM), ("am", 2, VM), ("am", 17, "vm-bm")])
        tag, first = document(events[0])
        self.assertEqual(tag, "AntiMalwareEvent")
        self.assertEqual(first, {
            "amConfigId": "-1", "malwareName": "First",
            "infectedFilePath": "C:/W\u00e9/x?.exe(a.zip)", "containerId": "ctr-1",
            "scanType": "1", "scanResultAction1": "0", "scanResultAction2": "9",
            "scanAction1": "5", "scanAction2": "2", "errorCode": "0",
            "quarantineFileId": "q-77", "quarantineFileSizeBytes": "4096", "quarantineType": "1",
            "virusMajorType": "1", "engineType": "4294967295", "engineVersion": "12.0",
            "patternVersion": "19.871", "creationTime": "2000", "modificationTime": "3999",
            "detectedSHA1": "cf8b", "fileMD5": "abc", "keldDetectionLevel": "3",
            "detectionAggressivenessLevel": "3", "processPid": "321",
            "processImagePath": "/bin/cp"})
        tag, third = document(events[1])
        self.assertEqual((tag, third["malwareName"], third["virusMajorType"]),
                         ("AntiMalwareEvent", "Third", "4"))
        self.assertNotIn("detectedSHA1", third)
        self.assertEqual(third["infectedFilePath"], "C:/W\u00e9/x?.exe")
        tag, bm = document(events[2])
        self.assertEqual(tag, "AntiMalwareVandrelEvent")
        self.assertEqual(bm, {
            "amConfigId": "0", "malwareName": "VO_RADEZIR_EROVEDOZ", "scanType": "0",
            "patternVersion": "", "engineVersion": "", "scanAction": "2",
            "scanResultAction": "0", "errorCode": "0", "processName": "sh",
            "infectedFilePath": "/tmp/e.sh", "target": "/etc/shadow", "targetType": "2",
            "detectionAggressivenessLevel": "0", "userSid": "1000", "groupId": "100"})
        self.stopped_clean(harness)

    def test_missing_payloads_give_their_lines_and_nothing_is_sent(self):
        harness = Harness(self.work)
        self.addCleanup(harness.kill)
        for event in ("132006", "132012"):
            self.assertEqual(harness.run(f"inject {event} 132000 none"), "rc=0")
        self.stopped_clean(harness)
        log = harness.log()
        self.assertIn("Receive scan result error: invalid event format", log)
        self.assertIn("Receive BM report error: invalid event format", log)
        self.assertNotIn("Could not send event", log)

    def test_a_file_denied_on_the_real_time_road_ends_as_a_detection(self):
        listener = self.listen(1)
        infected = os.path.join(self.base, "infected.txt")
        with open(infected, "w") as f:
            f.write("x KX-RT-TEST-DENY x")
        harness = Harness(self.work, extra=("-s", "47D000=report=1,detection=Rt_E2E_Test"))
        self.addCleanup(harness.kill)
        self.assertEqual(harness.run(f"evt --direct 11908C {infected} vm={VM} pid=77"), "3")
        events = self.received(listener)
        self.assertEqual([(e["sock"], e["type"], e["vm"]) for e in events], [("am", 2, VM)])
        tag, attrs = document(events[0])
        self.assertEqual(tag, "AntiMalwareEvent")
        self.assertEqual((attrs["malwareName"], attrs["infectedFilePath"], attrs["scanAction1"],
                          attrs["processPid"]), ("Rt_E2E_Test", infected, "5", "77"))
        self.stopped_clean(harness)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--harness", required=True)
    parser.add_argument("--client", required=True)
    args, rest = parser.parse_known_args()
    cmd_server_test.HARNESS = os.path.abspath(args.harness)
    cmd_server_test.CLIENT = os.path.abspath(args.client)
    # The bridge reads paths in the locale kx_am sets from its environment.
    os.environ["LC_ALL"] = "C.UTF-8"
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
