// The name of an instance of a parameterized test: the name field of its
// case, so that a failing instance says what it proves.
//
//   INSTANTIATE_TEST_SUITE_P(Cases, Suite, ::testing::ValuesIn(kCases), CaseName());
#pragma once

#include <gtest/gtest.h>

#include <string>

struct CaseName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case> &instance) const
    {
        return std::string(instance.param.name);
    }
};
