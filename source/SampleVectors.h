#pragma once

// The vectors of samples the processor's and the output stage's loops run on: four floats in the
// baseline's registers, eight in the AVX levels' (engine/LaneClones.h), and the few steps both take on
// them. GCC vector extensions, so that one body serves every width.

#include <algorithm>
#include <cstdint>
#include <type_traits>

namespace samplevec
{
using F4 = float __attribute__((vector_size(16)));
using U4 = uint32_t __attribute__((vector_size(16)));
using D2 = double __attribute__((vector_size(16)));
using F8 = float __attribute__((vector_size(32)));
using U8 = uint32_t __attribute__((vector_size(32)));
using D4 = double __attribute__((vector_size(32)));

/** The unsigned vector of F's width, for its samples' bits. */
template <typename F>
using BitsOf = std::conditional_t<sizeof(F) == sizeof(F8), U8, U4>;

template <typename F>
constexpr int kWidth = int(sizeof(F) / sizeof(float));

template <typename F>
[[gnu::always_inline]] inline F larger(const F& a, const F& b) noexcept
{
    return a > b ? a : b;
}

template <typename F>
[[gnu::always_inline]] inline F magnitude(const F& v) noexcept
{
    return reinterpret_cast<F>(reinterpret_cast<BitsOf<F>>(v) & 0x7fffffffu);
}

/** A vector's lanes folded into four: each the larger, or the OR, of the lanes four apart. */
[[gnu::always_inline]] inline F4 largerOfHalves(const F8& v) noexcept
{
    return larger(__builtin_shufflevector(v, v, 0, 1, 2, 3), __builtin_shufflevector(v, v, 4, 5, 6, 7));
}

[[gnu::always_inline]] inline F4 largerOfHalves(const F4& v) noexcept
{
    return v;
}

[[gnu::always_inline]] inline U4 orOfHalves(const U8& v) noexcept
{
    return __builtin_shufflevector(v, v, 0, 1, 2, 3) | __builtin_shufflevector(v, v, 4, 5, 6, 7);
}

[[gnu::always_inline]] inline U4 orOfHalves(const U4& v) noexcept
{
    return v;
}

/** The largest of four lanes, and the OR of four lanes. */
[[gnu::always_inline]] inline float largest(const F4& v) noexcept
{
    return std::max(std::max(v[0], v[1]), std::max(v[2], v[3]));
}

[[gnu::always_inline]] inline uint32_t allBits(const U4& v) noexcept
{
    return v[0] | v[1] | v[2] | v[3];
}
} // namespace samplevec
