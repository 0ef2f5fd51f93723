#pragma once

namespace Orn {
namespace MathFuncs {

// The larger of two values; the first when they are equal.
template <typename T>
constexpr const T& max(const T& first, const T& second)
{
    return first < second ? second : first;
}

template <typename T, typename... Rest>
constexpr const T& max(const T& first, const T& second, const Rest&... rest)
{
    return max(max(first, second), rest...);
}

} // namespace MathFuncs
} // namespace Orn
