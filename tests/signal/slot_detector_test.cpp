// The slot detector on keys of known timing: a machine's key, noisy and torn, comes back whole
// on its slots; a key without edges is left alone.
#include "signal/slot_detector.h"

#include <gtest/gtest.h>

#include <complex>
#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace keldora {
namespace {

constexpr std::size_t kDot = 100;    // samples
constexpr std::int64_t kDelay = 40;  // the key's lag behind its samples
constexpr std::uint8_t kUndecided = 2;

// "PARIS " over and over, as slots of 1 (down) and 0, a dot each.
std::vector<std::uint8_t> paris(int words) {
    const std::string word = "10111011101000101110001011101000101000101010000000";
    std::vector<std::uint8_t> slots;
    for (int w = 0; w < words; ++w) {
        for (const char c : word) {
            slots.push_back(c == '1' ? 1 : 0);
        }
    }
    return slots;
}

struct Keyed {
    std::vector<std::uint8_t> truth;  // by sample
    std::vector<std::uint8_t> key;    // what the detector is given, by position
};

// Samples of `slots`, each mark and gap off its length by up to a share `jitter` at random; the
// key given is the truth kDelay later, torn every few marks and gaps by
// noise.
Keyed keyed(const std::vector<std::uint8_t>& slots, double jitter, std::mt19937_64& random) {
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    Keyed k;
    for (std::size_t i = 0; i < slots.size();) {
        std::size_t run = 1;
        while (i + run < slots.size() && slots[i + run] == slots[i]) {
            ++run;
        }
        const auto samples = static_cast<std::size_t>(static_cast<double>(run * kDot) +
                                                      jitter * kDot * uniform(random));
        k.truth.insert(k.truth.end(), samples, slots[i]);
        i += run;
    }
    k.key.assign(static_cast<std::size_t>(kDelay), 0);
    k.key.insert(k.key.end(), k.truth.begin(), k.truth.end() - kDelay);
    for (std::size_t p = 500; p + 20 < k.key.size(); p += 1300) {
        for (std::size_t q = p; q < p + 20; ++q) {
            k.key[q] ^= 1;
        }
    }
    return k;
}

// Runs the detector over `k` as the stage does, a block at a time; answers the key it decided
// by position (kUndecided where it left the key as given) and how many blocks it decided.
std::pair<std::vector<std::uint8_t>, int> detect(const Keyed& k, double dot,
                                                 std::mt19937_64& random) {
    constexpr std::size_t kAhead = 1500;
    constexpr std::size_t kBlock = 250;
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    SlotDetector detector(4096);
    std::vector<std::uint8_t> decided(k.key.size(), kUndecided);
    std::vector<std::uint8_t> block(kBlock);
    int blocks = 0;
    for (std::size_t i = 0; i < k.key.size(); ++i) {
        const std::complex<float> z{0.5f * static_cast<float>(k.truth[i]) + gauss(random),
                                    0.3f * static_cast<float>(k.truth[i]) + gauss(random)};
        detector.add(z, k.key[i] != 0);
        if ((i + 1) % kBlock == 0 && i + 1 > kAhead) {
            const std::int64_t first = detector.position() - static_cast<std::int64_t>(kAhead);
            if (detector.decide(first, block, 1000, dot, kDelay)) {
                ++blocks;
                std::copy(block.begin(), block.end(), decided.begin() + first);
            }
        }
    }
    return {decided, blocks};
}

TEST(SlotDetector, GivesAMachinesTornKeyBackWholeOnItsSlots) {
    std::mt19937_64 random(7);
    const Keyed k = keyed(paris(6), 0.0, random);
    // The dot learnt is 4 % long: the clock is found near it.
    const auto [decided, blocks] = detect(k, 1.04 * kDot, random);
    EXPECT_GT(blocks, 40);
    std::size_t compared = 0;
    std::size_t wrong = 0;
    for (std::size_t p = 0; p < decided.size(); ++p) {
        if (decided[p] != kUndecided) {
            ++compared;
            const std::uint8_t truth = k.truth[p - static_cast<std::size_t>(kDelay)];
            wrong += decided[p] != truth ? 1u : 0u;
        }
    }
    // Only near the edges: the clock comes from edges torn by the noise, within a tenth of a dot.
    EXPECT_GT(compared, k.key.size() / 2);
    EXPECT_LT(wrong, compared / 30);
}

TEST(SlotDetector, LeavesAKeyWithoutEdgesAlone) {
    // Silence, or one long mark: no edges to give a clock, nothing decided.
    std::mt19937_64 random(11);
    for (const std::uint8_t down : {std::uint8_t{0}, std::uint8_t{1}}) {
        Keyed steady;
        steady.truth.assign(20000, down);
        steady.key.assign(20000, down);
        EXPECT_EQ(detect(steady, kDot, random).second, 0);
    }
}

}  // namespace
}  // namespace keldora
