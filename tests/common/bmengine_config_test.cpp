/*
 * Checks that the orvd_bmengine_config helpers reset and copy a record including its ordered set
 * of names, and return 1 on success and 0 for a null argument.
 */
#include "orvd_bmengine_config.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

TEST(BmEngineConfig, InitResetsAConstructedRecord) {
  // The record holds a C++ container, so it must be constructed before the init function may reset
  // it; raw zeroed memory would not do.
  auto config = std::make_unique<orvd_bmengine_config>();
  config->switch_2 = 1;
  config->value_1 = 7;
  config->names = {"a", "b"};
  EXPECT_EQ(orvd_bm_config_init(config.get()), 1);
  EXPECT_EQ(config->switch_2, 0);
  EXPECT_EQ(config->value_1, 0);
  EXPECT_TRUE(config->names.empty());
  EXPECT_EQ(orvd_bm_config_init(nullptr), 0);
}

TEST(BmEngineConfig, CopyReplacesScalarsAndNames) {
  orvd_bmengine_config source, destination;
  source.switch_1 = 1;
  source.switch_3 = 1;
  source.value_2 = -4;
  source.names = {"z", "B", "a", "\xC3\xA9"};
  destination.names = {"old"};
  EXPECT_EQ(orvd_bm_config_copy(&source, &destination), 1);
  EXPECT_EQ(destination.switch_1, 1);
  EXPECT_EQ(destination.switch_3, 1);
  EXPECT_EQ(destination.value_2, -4);
  // Byte-wise order: upper case before lower case, bytes above 0x7F last.
  EXPECT_EQ(std::vector<std::string>(destination.names.begin(), destination.names.end()),
            (std::vector<std::string>{"B", "a", "z", "\xC3\xA9"}));
}

TEST(BmEngineConfig, CopyOntoItselfKeepsTheSetAndNullIsRefused) {
  orvd_bmengine_config config;
  config.names = {"one", "two"};
  // Clearing the destination before reading the source would empty the set here, so a self-copy
  // must leave both names in place.
  EXPECT_EQ(orvd_bm_config_copy(&config, &config), 1);
  EXPECT_EQ(config.names.size(), 2u);
  EXPECT_EQ(orvd_bm_config_copy(nullptr, &config), 0);
  EXPECT_EQ(orvd_bm_config_copy(&config, nullptr), 0);
}

}  // namespace
