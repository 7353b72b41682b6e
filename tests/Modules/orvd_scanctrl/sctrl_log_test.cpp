// Scan control's log helper: plain texts take the "[SCAN] " prefix, formats
// and tagged texts are written as they stand, and a disabled level writes
// nothing.
#include <gtest/gtest.h>

#include <string>

#include "log_capture.h"
#include "sctrl_log.h"

namespace {

// The message text between the framework's prefix and its source suffix.
std::string Text(const std::string &message) {
  const std::string prefix = "[kx_am/7] | ";
  size_t start = message.find(prefix);
  size_t end = message.rfind(" | ");
  if (start == std::string::npos || end == std::string::npos) return message;
  start += prefix.size();
  return message.substr(start, end - start);
}

TEST(SctrlLog, PrefixOnlyForPlainTexts) {
  LogCapture capture;
  orvd_log_mask = 0xff;
  SCTRL_LOG(ORVD_LOG_DEBUG, "pvm_manager calloc() failed.");
  SCTRL_LOG(ORVD_LOG_DEBUG, "[SCTRL] tagged");
  SCTRL_LOG(ORVD_LOG_DEBUG, "[LRUCache] Dump end");
  SCTRL_LOG(ORVD_LOG_DEBUG, "count=%d of %s", 3, "list");
  SCTRL_LOG(ORVD_LOG_DEBUG, "[SCAN] %s%d", "clean count=", 2);
  SCTRL_LOG(ORVD_LOG_DEBUG, "100%% done");
  orvd_log_mask = 0x1f;
  SCTRL_LOG(ORVD_LOG_DEBUG, "not written");
  std::vector<std::string> messages = capture.messages();
  ASSERT_EQ(messages.size(), 6u);
  EXPECT_EQ(Text(messages[0]), "[SCAN] pvm_manager calloc() failed.");
  EXPECT_EQ(Text(messages[1]), "[SCTRL] tagged");
  EXPECT_EQ(Text(messages[2]), "[LRUCache] Dump end");
  EXPECT_EQ(Text(messages[3]), "count=3 of list");
  EXPECT_EQ(Text(messages[4]), "[SCAN] clean count=2");
  EXPECT_EQ(Text(messages[5]), "100% done");
}

}  // namespace
