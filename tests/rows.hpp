// Tables of test cases as GoogleTest's parameterised tests, one test per
// row, named after the row: ctest -R NAME runs that one case alone.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

// The test name of a row (a record with a name).  GoogleTest takes only
// identifiers (letters, digits and underscores) and, given another name,
// aborts while the build lists the tests, which the build shows as no more
// than "Subprocess aborted"; so a wrong name is said first, on the output
// the build prints with it.  Use: INSTANTIATE_TEST_SUITE_P(..., row_name()).
struct row_name {
    template <class Row>
    std::string operator()(const testing::TestParamInfo<Row> &info) const
    {
        const std::string name = info.param.name;
        bool identifier = !name.empty();
        for (char c : name)
            identifier &= (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '_';
        if (!identifier) {
            std::printf("test table row \"%s\": a row's name must be an identifier "
                        "(letters, digits and underscores)\n",
                        name.c_str());
            std::fflush(stdout);
        }
        return name;
    }
};
