#include "codec_test_support.h"

// Registered before main runs: the codec tests share one set of tables.
static ::testing::Environment *const codec_environment =
    ::testing::AddGlobalTestEnvironment(new bt_test::CodecEnvironment);
