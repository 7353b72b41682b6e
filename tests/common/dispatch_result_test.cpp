// The dispatch result record, its metrics data and the notify data.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include "orvd_dispatch.h"

namespace {

// Each row gives a type with the data size and free function expected for it. Types without data,
// among them the out-of-range 7 and -1, still get a record, with a null data pointer and size 0.
TEST(DispatchResult, CreateGivesEachTypeItsData) {
  struct Case {
    int type;
    uint64_t size;
    orvd_free_fn data_free;
  } cases[] = {{0, 0, nullptr}, {1, 12, nullptr}, {2, 0, nullptr},
               {5, 36, nullptr}, {6, 16824, EventDispatchMetricsFree}, {7, 0, nullptr},
               {-1, 0, nullptr}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    EventDispatchResult *result = EventDispatchResultCreate(c.type);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->type, c.type);
    EXPECT_EQ(result->action, 0);
    EXPECT_EQ(result->size, c.size);
    EXPECT_EQ(result->data != nullptr, c.size != 0);
    EXPECT_EQ(result->data_free, c.data_free);
    if (result->data != nullptr) {
      std::string zeros(c.size, '\0');
      // Compares the whole block with as many zero bytes, so a field left unset anywhere in the
      // 16824 bytes of type 6 would show.
      EXPECT_EQ(memcmp(result->data, zeros.data(), c.size), 0);
    }
    EventDispatchResultFree(result);
  }
  EventDispatchResultFree(nullptr);
}

// A record is valid when its type is in range, equals the type asked for, and its size and data
// fit that type. The checks below break one of these at a time.
TEST(DispatchResult, Validity) {
  for (int type = 0; type <= 6; ++type) {
    EventDispatchResult *result = EventDispatchResultCreate(type);
    EXPECT_TRUE(IsValidEventDispatchResult(result, type)) << type;
    // Asks for a type the record does not have: 2 for a record of type 1, and 1 for the others.
    EXPECT_FALSE(IsValidEventDispatchResult(result, type == 1 ? 2 : 1)) << type;
    EventDispatchResultFree(result);
  }
  EXPECT_FALSE(IsValidEventDispatchResult(nullptr, 1));
  // Here the types agree, 7 with 7 and later -1 with -1, so the refusal comes from the range
  // alone.
  EventDispatchResult *result = EventDispatchResultCreate(7);
  EXPECT_FALSE(IsValidEventDispatchResult(result, 7));
  EventDispatchResultFree(result);
  result = EventDispatchResultCreate(-1);
  EXPECT_FALSE(IsValidEventDispatchResult(result, -1));
  EventDispatchResultFree(result);
  result = EventDispatchResultCreate(1);
  // Type 1 carries 12 bytes, so a size of 16 must be refused although the data is there. The size
  // is then put back so that the missing pointer is the one fault in the next check.
  result->size = 16;
  EXPECT_FALSE(IsValidEventDispatchResult(result, 1));
  result->size = 12;
  void *data = result->data;
  result->data = nullptr;
  EXPECT_FALSE(IsValidEventDispatchResult(result, 1));
  // The block is put back before the free; otherwise the record would no longer know it and it
  // would leak.
  result->data = data;
  EventDispatchResultFree(result);
}

// Runs once with the texts left null and once with all eleven set, so the free function must cope
// with both.
TEST(DispatchResult, MetricsTextsAreFreedWithTheRecord) {
  // Under the sanitizers a text left behind is a leak, a double free a crash.
  for (bool with_texts : {false, true}) {
    EventDispatchResult *result = EventDispatchResultCreate(6);
    auto *metrics = static_cast<orvd_dispatch_metrics *>(result->data);
    if (with_texts) {
      char **texts[] = {&metrics->im_engine_text,          &metrics->sensor_metrics_report,
                        &metrics->ac_engine_text,          &metrics->outside_text_16528,
                        &metrics->outside_text_16552,      &metrics->topn_scanned_files_text,
                        &metrics->topn_busy_processes_text, &metrics->topn_directories_text,
                        &metrics->outside_text_16784,      &metrics->ezapix_metrics_text,
                        &metrics->ezapix_telemetry_text};
      // A separate heap copy for each field, so one that is skipped or freed twice can be told
      // from the rest.
      for (char **text : texts) *text = strdup("owned");
    }
    EventDispatchResultFree(result);
  }
  EventDispatchMetricsFree(nullptr);
}

// Frees the data with a text, without one, and as a null pointer; each must be accepted.
TEST(DispatchResult, NotifyData) {
  EventDispatchNotifyData *data = EventDispatchNotifyDataAlloc();
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->word, 0u);
  EXPECT_EQ(data->text, nullptr);
  data->text = strdup("owned");
  EventDispatchNotifyDataFree(data);
  EventDispatchNotifyDataFree(EventDispatchNotifyDataAlloc());
  EventDispatchNotifyDataFree(nullptr);
}

}  // namespace
