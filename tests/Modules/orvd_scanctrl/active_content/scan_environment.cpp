#include "scan_test_support.h"

// The scan tests share one vocabulary.
static ::testing::Environment *const scan_environment =
    ::testing::AddGlobalTestEnvironment(new scan_test::VocabularyEnvironment);
