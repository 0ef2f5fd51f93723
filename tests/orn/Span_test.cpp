#include "orn/Span.h"

#include "orn/MathFuncs.h"

#include <gtest/gtest.h>

#include <cstdint>

TEST(Span, DefaultIsNullAndEmpty)
{
    Orn::Span<const uint8_t> span;
    EXPECT_EQ(span.data(), nullptr);
    EXPECT_EQ(span.size(), 0u);
    EXPECT_TRUE(span.empty());
    EXPECT_EQ(span.begin(), span.end());
}

TEST(Span, EmptyLooksAtTheCountAlone)
{
    uint8_t byte = 0;
    EXPECT_TRUE(Orn::Span<uint8_t>(&byte, 0).empty());
    EXPECT_FALSE(Orn::Span<uint8_t>(nullptr, 3).empty());
}

TEST(Span, WritableConvertsToReadOnlyOverTheSameBytes)
{
    uint8_t bytes[4] = {1, 2, 3, 4};
    Orn::Span<uint8_t> writable(bytes, 4);
    Orn::Span<const uint8_t> readOnly = writable;
    EXPECT_EQ(readOnly.data(), bytes);
    EXPECT_EQ(readOnly.size(), 4u);
    writable[2] = 9;
    EXPECT_EQ(readOnly[2], 9);
    EXPECT_EQ(readOnly.end(), bytes + 4);
}

TEST(MathFuncs, MaxKeepsTheFirstOfEqualsAndTakesManyArguments)
{
    const size_t a = 8;
    const size_t b = 8;
    EXPECT_EQ(&Orn::MathFuncs::max(a, b), &a);
    EXPECT_EQ(Orn::MathFuncs::max(size_t{67}, size_t{8}, size_t{17}), 67u);
    EXPECT_EQ(Orn::MathFuncs::max(1, 5, 3, 2), 5);
}
