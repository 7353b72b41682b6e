// Initialises wxBase once for a whole test program (object-model tests need
// it for wxString conversions and streams).
#ifndef TESTS_SUPPORT_WX_ENVIRONMENT_H
#define TESTS_SUPPORT_WX_ENVIRONMENT_H

#include <memory>

#include <gtest/gtest.h>
#include <wx/init.h>

class WxEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { initializer_.reset(new wxInitializer()); }
  void TearDown() override { initializer_.reset(); }

 private:
  std::unique_ptr<wxInitializer> initializer_;
};

inline ::testing::Environment *const kWxEnvironment =
    ::testing::AddGlobalTestEnvironment(new WxEnvironment());

#endif
