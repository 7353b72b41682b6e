#!/usr/bin/env python3
"""The agent bridge module loaded by rt_harness beside the dispatcher and
real-time scan (or probes in their place), driven over its command socket by
kxagent_client as the host agent would: the metrics report (code 22) and the
synchronous on-demand scan (code 5)."""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

import cmd_server_test

CLIENT = None


class Harness(cmd_server_test.Harness):
    """rt_harness with the bridge module in place of its double, without the
    server tests' platform, log mask and hang-test receiver, in a directory
    of its own; stays up until stop()."""

    def __init__(self, *options):
        # Short paths: a UNIX socket path holds at most 107 bytes.
        super().__init__(tempfile.mkdtemp(prefix="kxb"), extra=options, options=())
        if not self.wait_for_socket(60):
            self.stop()
            raise RuntimeError("the bridge never opened its command socket")

    def request(self, *words):
        run = subprocess.run([sys.executable, CLIENT, "--dir", self.work, *words],
                             capture_output=True, text=True, timeout=60)
        if run.returncode != 0:
            raise RuntimeError(run.stderr)
        head, _, body = run.stdout.partition("\n")
        return head, body.rstrip("\n")

    def stop(self):
        """The harness's exit status; the directory goes with it."""
        try:
            status = super().stop(60)[2]
        except (subprocess.TimeoutExpired, BrokenPipeError, ValueError):
            self.kill()
            status = self.proc.returncode
        shutil.rmtree(self.work, True)
        return status


def attr(root, path, name):
    element = root if not path else root.find(path)
    if element is None:
        return "<no element %s>" % path
    return element.get(name, "<no attribute>")


class Metrics(unittest.TestCase):
    def test_stamped_record_framework_values_and_kept_maxima(self):
        harness = Harness("-m", "0xff", "-x", "liborvd_test_module_525800.so:525800",
                          "-s", "525800=reply=119010:stamp")
        try:
            head, body = harness.request("metrics")
            self.assertRegex(head, r"^seq=1 rc=0 len=\d+$")
            root = ET.fromstring(body)
            self.assertEqual(root.tag, "MetricsEvent")
            cases = [
                ("IM", "evtPostClose", "328"), ("IM", "imengine", "t448"),
                ("Pexlor", "engineVersion", "t456"), ("Pexlor", "numOfWaitInHashCalculation", "704"),
                ("Sensor", "metricsReport", "t712"),
                ("Platform/EventProvider/Sync/FileEvents", "totalCount", "720"),
                ("Platform/EventProvider/Sync/FileEvents/fileTryChown/Pexlor", "count", "2928"),
                ("Platform/EventProvider/Sync/FileEvents/fileTryChown/BmEngine", "count", "2960"),
                ("Platform/EventProvider/Async/NetworkEvents/netAcceptPost", "otherNsTotalTimeInUs",
                 str(14704 + 32 + 3 * 256 + 7 * 32 + 24)),
                ("AC", "evtPreCreateProcessHandled", "15960"),
                ("AC", "evtFilePreCreateHandled", "16088"),
                ("AC", "engFlushDbBufferError", "16472"), ("AC", "acengine", "t16504"),
                ("Platform/AM/OdsScan", "numOfBypassScan", "324"),
                ("Platform/Telemetry", "topNDirPath", "t16776"),
                ("AM/scanConfiguration/realtimeScan", "scanSchedule", "t16588"),
                ("AM/ezapi/ezapiEngine", "disableReason", "16796"),
                ("", "KxspState", "0"),
                ("Platform/ProcessStatus", "pid", str(harness.proc.pid)),
                ("Platform/ProcessStatus", "ppid", str(os.getpid())),
                ("Platform/ProcessStatus", "threads", "0"),
                # The asking connection is the one command thread.
                ("Platform/IPCStatus", "numOfActiveCmdThreads", "1"),
                ("Platform/ThreadPoolEvent", "mode", "1"),
                ("Platform/ThreadPoolEvent/singleThreadPool", "maxAllowedThreads", "1"),
            ]
            for path, name, value in cases:
                self.assertEqual(attr(root, path, name), value, (path, name))
            status = root.find("Platform/ProcessStatus")
            first_max = int(status.get("physicalMemMaxSizeInKb"))
            self.assertGreater(int(status.get("physicalMemSizeInKb")), 0)
            self.assertEqual(first_max, int(status.get("physicalMemSizeInKb")))

            _, body = harness.request("metrics")
            status = ET.fromstring(body).find("Platform/ProcessStatus")
            self.assertGreaterEqual(int(status.get("physicalMemMaxSizeInKb")), first_max)
            self.assertGreaterEqual(int(status.get("physicalMemMaxSizeInKb")),
                                    int(status.get("physicalMemSizeInKb")))
            self.assertIn("Got Sensor Metrics", harness.log())
        finally:
            self.assertEqual(harness.stop(), 0)

    def test_without_a_writer_the_report_carries_zeros(self):
        harness = Harness()
        try:
            _, body = harness.request("metrics")
            root = ET.fromstring(body)
            self.assertEqual(attr(root, "IM", "evtPostClose"), "0")
            self.assertEqual(attr(root, "Sensor", "metricsReport"), "")
            self.assertEqual(attr(root, "AM/scanConfiguration/realtimeScan", "scanEnabled"), "false")
            self.assertIn("No Sensor Metrics", harness.log())
        finally:
            self.assertEqual(harness.stop(), 0)


REQUEST = {"batchID": "b1", "traceID": "t1", "action": 1, "fileLists": ["/f0", "/f1", "/f2"]}


class SyncScan(unittest.TestCase):
    def test_real_time_scan_gives_no_answer(self):
        harness = Harness()
        try:
            for body, expected in [
                (json.dumps(REQUEST),
                 '{"errorCode":255,"numOfFileScanned":0,"numOfFileInfected":0,"infectedFiles":[]}'),
                ('{"batchID":"b1","traceID":"t1","fileLists":[]}',
                 '{"errorCode":254,"traceID":"","numOfFileScanned":0,"numOfFileInfected":0,'
                 '"infectedFiles":[]}'),
            ]:
                head, reply = harness.request("scan-sync", "vm-a", body)
                self.assertRegex(head, r"^seq=1 rc=0 ")
                self.assertEqual(reply, expected)
            # The agent's shutdown notice closes the gate for every later command.
            harness.request("stop")
            _, reply = harness.request("scan-sync", "vm-a", json.dumps(REQUEST))
            self.assertEqual(reply, '{"errorCode":247,"numOfFileScanned":0,"numOfFileInfected":0,'
                                    '"infectedFiles":[]}')
        finally:
            harness.stop()

    def test_answering_module_is_reported(self):
        harness = Harness("-s", "500400=reply=500401:odsync")
        try:
            _, reply = harness.request("scan-sync", "vm-a", json.dumps(REQUEST))
            answer = json.loads(reply)
            self.assertEqual(list(answer), ["errorCode", "batchID", "traceID", "numOfFileScanned",
                                            "numOfFileInfected", "infectedFiles"])
            self.assertEqual((answer["errorCode"], answer["batchID"], answer["traceID"]),
                             (0, "b1", "t1"))
            self.assertEqual(answer["numOfFileScanned"], 3)
            events = [item["event"] for item in answer["infectedFiles"]]
            self.assertEqual([list(e) for e in events][0],
                             ["path", "virusName", "virusMajorType", "action", "quarantineID",
                              "errorCode"])
            self.assertEqual([(e["path"], e["action"], e["quarantineID"], e["errorCode"])
                              for e in events],
                             [("/f0", 1, "q0.qtn", 0), ("/f1", 3, "", 3), ("/f2", 4, "q2.qtn", 0)])
        finally:
            self.assertEqual(harness.stop(), 0)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--harness", required=True)
    parser.add_argument("--client", required=True)
    options, rest = parser.parse_known_args()
    cmd_server_test.HARNESS, CLIENT = options.harness, options.client
    unittest.main(argv=[sys.argv[0], *rest])
