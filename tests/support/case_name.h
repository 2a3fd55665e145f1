// Names for the cases of a parameterised test whose parameter is a struct
// with a name: the last argument of INSTANTIATE_TEST_SUITE_P.
//
//   INSTANTIATE_TEST_SUITE_P(Keys, EscapeTest, testing::ValuesIn(cases), CaseName());
#pragma once

#include <gtest/gtest.h>

#include <string>

struct CaseName {
  template <typename Case>
  std::string operator()(const testing::TestParamInfo<Case>& info) const {
    return std::string(info.param.name);
  }
};
