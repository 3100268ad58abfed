#pragma once

#include <string>

#include <gtest/gtest.h>

namespace vellumar::test_support {

// Names each instance of a parameterised test after its case's `name` field:
// INSTANTIATE_TEST_SUITE_P(Cases, Suite, ValuesIn(kCases), test_support::case_name).
inline constexpr struct {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return std::string(info.param.name);
  }
} case_name;

}  // namespace vellumar::test_support
