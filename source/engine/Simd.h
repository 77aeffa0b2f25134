#pragma once

// Unaligned loads and stores of whole vectors for the lane kernels: memcpy, which each instruction-set
// clone lowers to a single vector move and which is free of aliasing and alignment assumptions.

namespace voc::simd
{

template <typename V, typename T>
[[gnu::always_inline]] inline V load(const T* p) noexcept
{
    V v;
    __builtin_memcpy(&v, p, sizeof(v));
    return v;
}

template <typename V, typename T>
[[gnu::always_inline]] inline void store(T* p, const V& v) noexcept
{
    __builtin_memcpy(p, &v, sizeof(v));
}

} // namespace voc::simd
