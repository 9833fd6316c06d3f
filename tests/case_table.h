// The one way the tests write a table of cases: a struct per case, a TEST_P that runs one case,
// and INSTANTIATE_TEST_SUITE_P over the table. Where a case has a `name` (letters and digits),
// CaseName makes it the name of the test, so that listings and failures name the case rather
// than an index.
#pragma once

#include <gtest/gtest.h>

#include <string>

struct CaseName {
    template <typename Case> std::string operator()(const testing::TestParamInfo<Case>& info) const
    {
        return info.param.name;
    }
};
