#pragma once
// Names each case of a parameterised test after its `name` field, so a failure says which row broke.
#include <gtest/gtest.h>

#include <string>

struct CaseName {
    template <typename T>
    std::string operator()(const ::testing::TestParamInfo<T>& info) const {
        return std::string(info.param.name);
    }
};
