#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

// Names parameterised cases after their title field, as test names allow.
struct TitleAsTestName {
    template <typename Case>
    std::string operator()(const testing::TestParamInfo<Case>& info) const {
        std::string name = info.param.title;
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        return name;
    }
};
