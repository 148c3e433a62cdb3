#pragma once
// Parameterised tests whose rows carry a `name`: each case is named after
// its row, so a row can be filtered and a failure says which one it was.

#include <gtest/gtest.h>

#include <string>

template <typename Row> std::string RowName(const ::testing::TestParamInfo<Row>& info)
{
    return info.param.name;
}
