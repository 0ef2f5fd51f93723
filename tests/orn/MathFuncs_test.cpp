#include "orn/MathFuncs.h"

#include <gtest/gtest.h>

#include <cstddef>

TEST(MathFuncs, MaxKeepsTheFirstOfEqualsAndTakesManyArguments)
{
    const size_t a = 8;
    const size_t b = 8;
    EXPECT_EQ(&Orn::MathFuncs::max(a, b), &a);
    EXPECT_EQ(Orn::MathFuncs::max(size_t{67}, size_t{8}, size_t{17}), 67u);
    EXPECT_EQ(Orn::MathFuncs::max(1, 5, 3, 2), 5);
}
