// The skimmer's channelizer: a tone lands in the sub-band nearest it, at its offset from that
// sub-band's centre and at its own level, and nowhere else; the backlog gives back the last
// samples of a sub-band as they were made, to the 8 bits it keeps them in.
#include "band/band_channelizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

namespace keldora {
namespace {

constexpr double kChannelRateHz = 5000.0;

std::vector<std::complex<float>> tone(int rateHz, double hz, std::size_t n, float amplitude) {
    std::vector<std::complex<float>> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double turns = hz * static_cast<double>(i) / rateHz;
        const double phase = 2.0 * std::numbers::pi * (turns - std::floor(turns));
        x[i] = std::polar(amplitude, static_cast<float>(phase));
    }
    return x;
}

// The amplitude at `hz` of a sub-band's last samples (the filter settled by then), and their
// whole level.
struct Seen {
    double amplitude = 0.0;
    double level = 0.0;
};

Seen look(std::span<const std::complex<float>> z, double rateHz, double hz) {
    const std::size_t n = z.size() / 2;
    std::complex<double> sum{};
    double power = 0.0;
    for (std::size_t i = z.size() - n; i < z.size(); ++i) {
        const double turns = hz * static_cast<double>(i) / rateHz;
        sum += std::complex<double>(z[i]) *
               std::polar(1.0, -2.0 * std::numbers::pi * (turns - std::floor(turns)));
        power += std::norm(z[i]);
    }
    return {std::abs(sum) / static_cast<double>(n), std::sqrt(power / static_cast<double>(n))};
}

TEST(BandChannelizer, ATonePassesItsOwnSubBandOnlyAtItsOffsetFromTheCentre) {
    struct Case {
        const char* name;
        int rateHz;
        double hz;
        bool real;
    };
    const Case cases[] = {
        {"12 kHz audio, low", 12000, 700.0, true},
        {"12 kHz audio, at a sub-band's edge", 12000, 1490.0, true},
        {"48 kHz I/Q, below the centre", 48000, -7777.0, false},
        {"192 kHz I/Q, near the top", 192000, 90000.0, false},
        {"192 kHz I/Q, half way between two centres", 192000, 1846.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BandChannelizer bank(c.rateHz, kChannelRateHz, 1.0, 8192);
        const std::vector<std::complex<float>> x = tone(c.rateHz, c.hz, 96000, 0.5f);
        std::vector<std::vector<std::complex<float>>> out(bank.subBands());
        for (std::size_t at = 0; at < x.size(); at += 4000) {
            const auto part = std::span(x).subspan(at, std::min<std::size_t>(4000, x.size() - at));
            if (c.real) {
                std::vector<float> re(part.size());
                std::transform(part.begin(), part.end(), re.begin(),
                               [](std::complex<float> z) { return z.real(); });
                bank.write(std::span<const float>(re));
            } else {
                bank.write(part);
            }
            for (std::size_t k = 0; k < bank.subBands(); ++k) {
                const auto fresh = bank.fresh(k, bank.freshFrom());
                out[k].insert(out[k].end(), fresh.begin(), fresh.end());
            }
            bank.takeFresh();
        }
        EXPECT_LE(bank.rateHz(), kChannelRateHz);
        const std::size_t own = bank.subBandFor(c.hz);
        EXPECT_LE(std::abs(c.hz - bank.centreHz(own)),
                  0.5 * c.rateHz / static_cast<double>(bank.subBands()) + 1e-6);
        // Real audio is half the tone at its positive frequency (its image is the other half).
        EXPECT_NEAR(look(out[own], bank.rateHz(), c.hz - bank.centreHz(own)).amplitude,
                    c.real ? 0.25 : 0.5, 0.01);
        for (std::size_t k = 0; k < bank.subBands(); ++k) {
            const double distance = std::abs(bank.centreHz(k) - c.hz);
            // Two spacings away the prototype has long reached its stop band; the sub-band
            // beside a tone at the edge carries it too, which its channels never use.
            if (k != own && distance > 1.5 * c.rateHz / static_cast<double>(bank.subBands()) &&
                (!c.real || std::abs(bank.centreHz(k) + c.hz) > 1.5 * c.rateHz / 4.0)) {
                EXPECT_LT(look(out[k], bank.rateHz(), 0.0).level, 0.5 * 3e-4) << "sub-band " << k;
            }
        }
    }
}

TEST(BandChannelizer, TheBacklogHoldsTheLastSamplesOfEverySubBand) {
    const int rateHz = 48000;
    BandChannelizer bank(rateHz, kChannelRateHz, 0.5, 4096);
    // Two tones that come and go, so that the blocks' scales differ.
    std::vector<std::complex<float>> x = tone(rateHz, 3100.0, 72000, 0.3f);
    const std::vector<std::complex<float>> y = tone(rateHz, -9000.0, x.size(), 0.01f);
    for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] = (i / 5000) % 2 == 0 ? x[i] + y[i] : y[i];
    }
    std::vector<std::vector<std::complex<float>>> made(bank.subBands());
    for (std::size_t at = 0; at < x.size(); at += 1234) {
        bank.write(std::span(x).subspan(at, std::min<std::size_t>(1234, x.size() - at)));
        for (std::size_t k = 0; k < bank.subBands(); ++k) {
            const auto fresh = bank.fresh(k, bank.freshFrom());
            made[k].insert(made[k].end(), fresh.begin(), fresh.end());
        }
        bank.takeFresh();
    }
    ASSERT_EQ(static_cast<std::size_t>(bank.produced()), made[0].size());
    // Half a second of the sub-band rate, give or take the block being filled.
    EXPECT_GE(bank.backlogFilled(), static_cast<std::size_t>(0.5 * bank.rateHz()));
    EXPECT_LT(bank.backlogFilled(), static_cast<std::size_t>(0.5 * bank.rateHz()) + 64);
    std::vector<std::complex<float>> back;
    for (const std::size_t count : {std::size_t{1}, std::size_t{31}, std::size_t{700},
                                    bank.backlogFilled(), bank.backlogFilled() + 100}) {
        SCOPED_TRACE("count " + std::to_string(count));
        for (const std::size_t k : {bank.subBandFor(3100.0), bank.subBandFor(-9000.0)}) {
            bank.readBacklog(k, count, back);
            ASSERT_EQ(back.size(), std::min(count, bank.backlogFilled()));
            const std::size_t first = made[k].size() - back.size();
            float worst = 0.0f;
            for (std::size_t i = 0; i < back.size(); ++i) {
                worst = std::max(worst, std::abs(back[i] - made[k][first + i]));
            }
            // 8 bits of the strongest part in its block.
            EXPECT_LT(worst, 0.3f / 127.0f);
        }
    }
}

}  // namespace
}  // namespace keldora
