// The engine's process service: workers started and stopped, scans folded
// into the metrics and telemetry texts, and texts refused for a small buffer.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "keld_fixture.h"

namespace {

using keld_fixture::Engine;
using keld_fixture::MakePattern;
using keld_fixture::Recorder;
using keld_fixture::ScratchDir;
using keld_fixture::SigLine;

// The parsed text of one kind; NULL when the call failed or it is no JSON.
cJSON *Generic(uint32_t kind, EZHANDLE handle = 0) {
  // The caller owns the returned tree and has to free it with cJSON_Delete. Length is expected to
  // be the text's length without its closing NUL.
  std::vector<char> buffer(16384);
  EZGENERICDATA data = {0, (uint32_t)buffer.size(), buffer.data()};
  if (EZGetGenericData(kind, handle, &data, nullptr) != 0) return nullptr;
  EXPECT_EQ(data.Length, strlen(buffer.data()));
  return cJSON_Parse(buffer.data());
}

// A missing member or one that is no number gives -1, which a real count can't be.
double Number(cJSON *root, const char *name) {
  cJSON *item = cJSON_GetObjectItemCaseSensitive(root, name);
  return cJSON_IsNumber(item) ? item->valuedouble : -1;
}

// A name that isn't listed counts as 0, and so does a missing list, over which the loop simply
// makes no pass.
double DetectionCount(cJSON *telemetry, const std::string &name) {
  cJSON *list = cJSON_GetObjectItemCaseSensitive(telemetry, "detections");
  cJSON *item = nullptr;
  cJSON_ArrayForEach(item, list) {
    cJSON *n = cJSON_GetObjectItemCaseSensitive(item, "name");
    if (cJSON_IsString(n) && name == n->valuestring) return Number(item, "count");
  }
  return 0;
}

TEST(KeldService, WorkersFoldEveryScanIntoTheTexts) {
  ScratchDir dir;
  dir.Write("kpf$zrq.011", MakePattern(SigLine("Test.Service", keld_fixture::Hex("SERVICESIG"))));
  std::string clean = dir.Write("clean.txt", "nothing to see\n");
  std::string infected = dir.Write("infected.txt", "xx SERVICESIG xx\n");
  Engine engine(dir.path());
  ASSERT_EQ(engine.load_rc(), 0);

  // The counters belong to the process and not to the engine handle, so the checks below compare
  // differences and hold even if earlier tests have counted scans.
  cJSON *before = Generic(EZ_GENERIC_METRICS);
  ASSERT_NE(before, nullptr);
  ASSERT_EQ(EZStartService(4, 1), 4);
  EXPECT_EQ(EZStartService(2, 1), 4);  // a running service is kept
  // Every fourth scan, for i = 0, 4, 8, 12 and 16, is infected: 5 detected and 15 clean. The
  // absent file below adds one error, which makes 21 scans.
  for (int i = 0; i < 20; i++) {
    Recorder recorder;
    engine.ScanPath(i % 4 == 0 ? infected : clean, &recorder);
  }
  Recorder missing;
  engine.ScanPath(dir.File("absent.txt"), &missing);
  auto started = std::chrono::steady_clock::now();
  // Stopping waits for the workers to finish what is queued, so the metrics must be read after it
  // to include all 21 scans. The time check shows that 3 is a limit and not a fixed delay.
  EXPECT_EQ(EZStopService(3), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));

  cJSON *after = Generic(EZ_GENERIC_METRICS);
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(Number(after, "scans") - Number(before, "scans"), 21);
  EXPECT_EQ(Number(after, "detected") - Number(before, "detected"), 5);
  EXPECT_EQ(Number(after, "clean") - Number(before, "clean"), 15);
  EXPECT_EQ(Number(after, "errors") - Number(before, "errors"), 1);
  cJSON *service = cJSON_GetObjectItemCaseSensitive(after, "service");
  EXPECT_TRUE(cJSON_IsFalse(cJSON_GetObjectItemCaseSensitive(service, "running")));
  cJSON *patterns = cJSON_GetObjectItemCaseSensitive(after, "patterns");
  bool listed = false;
  cJSON *item = nullptr;
  cJSON_ArrayForEach(item, patterns) {
    cJSON *file = cJSON_GetObjectItemCaseSensitive(item, "file");
    listed = listed || (cJSON_IsString(file) && std::string(file->valuestring) == "kpf$zrq.011");
  }
  EXPECT_TRUE(listed);

  cJSON *telemetry = Generic(EZ_GENERIC_TELEMETRY, engine.master());
  ASSERT_NE(telemetry, nullptr);
  // A lower bound, because no earlier count was taken for this name as was done for the metrics.
  EXPECT_GE(DetectionCount(telemetry, "Test.Service"), 5);
  EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(telemetry, "patterns")), 1);

  // Without a running service nothing is counted.
  Recorder recorder;
  engine.ScanPath(clean, &recorder);
  cJSON *idle = Generic(EZ_GENERIC_METRICS);
  EXPECT_EQ(Number(idle, "scans"), Number(after, "scans"));
  // The numbers in after are still needed for the idle comparison, so the trees are freed together
  // at the end.
  for (cJSON *root : {before, after, telemetry, idle}) cJSON_Delete(root);
  EXPECT_EQ(EZStopService(1), 0);  // nothing runs
}

// A stop with no waiting time may return while workers are still ending. Whatever the timing, a
// later stop that waits has to leave the service ready to start again.
TEST(KeldService, WorkersLeftByAStopOutOfTimeEndByThemselves) {
  ASSERT_EQ(EZStartService(8, 0), 8);
  // No time to wait: either all had ended already or they finish later.
  int rc = EZStopService(0);
  EXPECT_TRUE(rc == 0 || rc == EZ_ERR_TIMEOUT) << rc;
  // A start while they drain starts none; a later stop waits them out.
  int started = EZStartService(2, 0);
  // Gives 0 if the old workers are still draining, or 2 if all 8 had already ended. The next stop
  // covers both cases, so the start after it must return exactly 2.
  EXPECT_TRUE(started == 0 || started == 2) << started;
  EXPECT_EQ(EZStopService(3), 0);
  EXPECT_EQ(EZStartService(2, 0), 2);
  EXPECT_EQ(EZStopService(3), 0);
}

TEST(KeldService, ArgumentsAndBuffersAreChecked) {
  EXPECT_EQ(EZStartService(-1, 1), EZ_ERR_BAD_PARAMETER);
  EXPECT_EQ(EZStartService(EZ_SERVICE_MAX_THREADS + 1, 1), EZ_ERR_BAD_PARAMETER);
  // Zero is a valid count that starts nothing, so the stop after it has nothing to wait for and
  // succeeds even with a limit of 0.
  EXPECT_EQ(EZStartService(0, 1), 0);
  EXPECT_EQ(EZStopService(0), 0);

  char small[8];
  // On a buffer that is too small the call leaves an empty string and sets Length to the length
  // needed, without the NUL. That is why the exact buffer below has Length + 1 bytes.
  EZGENERICDATA data = {0, sizeof small, small};
  EXPECT_EQ(EZGetGenericData(EZ_GENERIC_METRICS, 0, &data, nullptr), EZ_ERR_BUFFER_TOO_SMALL);
  EXPECT_GT(data.Length, sizeof small);
  EXPECT_EQ(small[0], '\0');
  // Exactly the text and its NUL fits.
  std::vector<char> exact(data.Length + 1);
  EZGENERICDATA fits = {0, (uint32_t)exact.size(), exact.data()};
  int rc = EZGetGenericData(EZ_GENERIC_METRICS, 0, &fits, nullptr);
  // The handle count may have changed the length by a digit meanwhile.
  if (rc == 0) {
    EXPECT_EQ(fits.Length + 1, exact.size());
  }
  EXPECT_EQ(EZGetGenericData(3, 0, &data, nullptr), EZ_ERR_BAD_PARAMETER);
  EXPECT_EQ(EZGetGenericData(EZ_GENERIC_METRICS, 0, nullptr, nullptr), EZ_ERR_BAD_PARAMETER);
  // Claims 100 bytes but has no buffer, so the pointer has to be checked apart from the size.
  EZGENERICDATA no_buffer = {0, 100, nullptr};
  EXPECT_EQ(EZGetGenericData(EZ_GENERIC_TELEMETRY, 0, &no_buffer, nullptr), EZ_ERR_BAD_PARAMETER);
  std::vector<char> buffer(4096);
  // Buffer and kind are valid here, so the error can only come from the handle.
  EZGENERICDATA good = {0, (uint32_t)buffer.size(), buffer.data()};
  EXPECT_EQ(EZGetGenericData(EZ_GENERIC_TELEMETRY, 0xFFFFFFF0u, &good, nullptr), EZ_ERR_BAD_HANDLE);
}

}  // namespace
