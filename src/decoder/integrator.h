// The integrator over a run of samples, for loops that show no per-sample level.
//
// Each sample moves the level by a step and clamps it: level = clamp(level + rise, 0, 255).
// Clamped additions compose, clamp(clamp(x + a, l1, h1) + b, l2, h2) = clamp(x + a + b, l, h)
// with l = clamp(l1 + b, l2, h2) and h = clamp(h1 + b, l2, h2), so the levels of 16 samples are
// found by a parallel prefix scan of such triples, and only the last level of each 16 waits for
// the one before.
#pragma once

#include <cstddef>
#include <cstdint>

namespace keldora {

// The level after the samples [p, p + n) from `level`, and how many of them left it above 128
// (added to `markCount`): exactly what the serial step gives.
void integrateRun(const std::uint8_t* p, std::size_t n, int& level, std::int64_t& markCount);

}  // namespace keldora
