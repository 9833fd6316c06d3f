// The one way the tests write a table of cases: a struct per case, a TEST_P that runs one case,
// and INSTANTIATE_TEST_SUITE_P over the table. Where a case has a `name` (letters and digits),
// CaseName makes it the name of the test, and the case is printed as its name, so that listings
// and failures name the case rather than an index or its bytes.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

// GoogleTest prints a value with the stream operator that it finds beside the value's type. The
// tables' case structs live in their file's unnamed namespace, which this is too, in each file
// that includes this header; a case with a printer of its own (PrintTo) keeps it.
namespace
{
template <typename Case>
auto operator<<(std::ostream& out, const Case& c) -> decltype(out << c.name)
{
    return out << c.name;
}
} // namespace

struct CaseName {
    template <typename Case> std::string operator()(const testing::TestParamInfo<Case>& info) const
    {
        return info.param.name;
    }
};
