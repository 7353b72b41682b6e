// The file-access plug-in's checks, one test each, every one in a scratch
// directory of its own (the same checks ioplugin_check runs).
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "ioplugin_cases.h"
#include "scratch_dir.h"

// Found by the test names' printer next to the record.
void PrintTo(const IopluginCase &check, std::ostream *out) { *out << check.name; }

namespace {

class IopluginCheck : public testing::TestWithParam<IopluginCase> {};

TEST_P(IopluginCheck, Holds) {
  ScratchDir dir("amscan_ioplugin");
  ASSERT_FALSE(dir.path().empty());
  EXPECT_EQ(GetParam().run(dir.path()), "");
}

INSTANTIATE_TEST_SUITE_P(OnRealFiles, IopluginCheck, testing::ValuesIn(IopluginCases()),
                         [](const testing::TestParamInfo<IopluginCase> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
