#include "band/band_channelizer.h"

#include <complex>
// liquid takes std::complex when <complex> comes first.
#include <liquid/liquid.h>

#include <algorithm>
#include <cmath>

namespace keldora {

namespace {

// A channel lies anywhere within half a spacing of its sub-band's centre, and its own band
// reaches past that by a little more than its 60 Hz. The sub-bands are spaced at three
// quarters of their rate, so that what the decimation folds onto that reach comes from at
// least a quarter of the rate beyond it, where the prototype filter has already fallen by
// kStopbandDb; a prototype of kSemiLength samples a sub-band either side takes that quarter.
constexpr double kOversampling = 4.0 / 3.0;
constexpr unsigned kSemiLength = 7;
constexpr float kStopbandDb = 70.0f;

}  // namespace

BandChannelizer::BandChannelizer(int inputRateHz, double subBandRateHz, double backlogS,
                                 std::size_t freshSamples)
    : decimation_(static_cast<std::size_t>(
          std::max(1.0, std::ceil(static_cast<double>(inputRateHz) / subBandRateHz)))),
      inputRateHz_(inputRateHz),
      rateHz_(static_cast<double>(inputRateHz) / static_cast<double>(decimation_)) {
    subBands_ = std::max<std::size_t>(
        2, static_cast<std::size_t>(std::ceil(kOversampling * static_cast<double>(decimation_))));
    // The prototype: cut off at half the sub-band rate, the middle of its transition band,
    // with unit gain in the pass band.
    const std::size_t length = 2 * subBands_ * kSemiLength;
    std::vector<float> prototype(length);
    liquid_firdes_kaiser(static_cast<unsigned>(length),
                         static_cast<float>(0.5 / static_cast<double>(decimation_)), kStopbandDb,
                         0.0f, prototype.data());
    float sum = 0.0f;
    for (const float h : prototype) {
        sum += h;
    }
    for (float& h : prototype) {
        h *= static_cast<float>(subBands_) / sum;
    }
    bank_ =
        firpfbchr_crcf_create(static_cast<unsigned>(subBands_), static_cast<unsigned>(decimation_),
                              kSemiLength, prototype.data());
    pending_.resize(decimation_);
    column_.resize(subBands_);
    freshCapacity_ = freshSamples / decimation_ + 1;
    fresh_.resize(freshCapacity_ * subBands_);
    ringBlocks_ = static_cast<std::size_t>(std::ceil(backlogS * rateHz_ / kBlock));
    ring_.resize(ringBlocks_ * subBands_ * kBlock * 2);
    scales_.resize(ringBlocks_ * subBands_);
    open_.resize(subBands_ * kBlock);
}

BandChannelizer::~BandChannelizer() { firpfbchr_crcf_destroy(bank_); }

double BandChannelizer::centreHz(std::size_t k) const {
    const double spacing = inputRateHz_ / static_cast<double>(subBands_);
    const double hz = static_cast<double>(k) * spacing;
    return 2 * k >= subBands_ ? hz - inputRateHz_ : hz;
}

std::size_t BandChannelizer::subBandFor(double offsetHz) const {
    const double spacing = inputRateHz_ / static_cast<double>(subBands_);
    const auto m = static_cast<long>(subBands_);
    const long k = std::lround(offsetHz / spacing) % m;
    return static_cast<std::size_t>(k < 0 ? k + m : k);
}

void BandChannelizer::write(std::span<const float> in) { take(in); }

void BandChannelizer::write(std::span<const std::complex<float>> in) { take(in); }

template <typename Sample>
void BandChannelizer::take(std::span<const Sample> in) {
    const std::size_t outputs = freshCount_ + (pendingCount_ + in.size()) / decimation_;
    if (outputs > freshCapacity_) {
        // Wider rows, the fresh samples moved into them.
        const std::size_t capacity = std::max(outputs, 2 * freshCapacity_);
        std::vector<std::complex<float>> wider(capacity * subBands_);
        for (std::size_t k = 0; k < subBands_; ++k) {
            std::copy_n(fresh_.begin() + static_cast<std::ptrdiff_t>(k * freshCapacity_),
                        freshCount_, wider.begin() + static_cast<std::ptrdiff_t>(k * capacity));
        }
        fresh_.swap(wider);
        freshCapacity_ = capacity;
    }
    for (const Sample x : in) {
        pending_[pendingCount_++] = std::complex<float>(x);
        if (pendingCount_ == decimation_) {
            pendingCount_ = 0;
            runBank();
        }
    }
}

void BandChannelizer::runBank() {
    firpfbchr_crcf_push(bank_, pending_.data());
    firpfbchr_crcf_execute(bank_, column_.data());
    for (std::size_t k = 0; k < subBands_; ++k) {
        fresh_[k * freshCapacity_ + freshCount_] = column_[k];
        open_[k * kBlock + openCount_] = column_[k];
    }
    ++freshCount_;
    ++produced_;
    if (++openCount_ == kBlock) {
        keep();
    }
    filled_ = std::min(static_cast<std::size_t>(produced_), ringBlocks_ * kBlock + openCount_);
}

void BandChannelizer::keep() {
    for (std::size_t k = 0; k < subBands_; ++k) {
        const std::complex<float>* from = open_.data() + k * kBlock;
        float peak = 0.0f;
        for (std::size_t i = 0; i < kBlock; ++i) {
            peak = std::max({peak, std::abs(from[i].real()), std::abs(from[i].imag())});
        }
        const float scale = peak / 127.0f;
        const float toSteps = peak > 0.0f ? 1.0f / scale : 0.0f;
        const std::size_t at = ringNext_ * subBands_ + k;
        scales_[at] = scale;
        std::int8_t* to = ring_.data() + at * kBlock * 2;
        for (std::size_t i = 0; i < kBlock; ++i) {
            to[2 * i] = static_cast<std::int8_t>(std::lround(from[i].real() * toSteps));
            to[2 * i + 1] = static_cast<std::int8_t>(std::lround(from[i].imag() * toSteps));
        }
    }
    openCount_ = 0;
    ringNext_ = ringNext_ + 1 == ringBlocks_ ? 0 : ringNext_ + 1;
}

void BandChannelizer::readBacklog(std::size_t k, std::size_t count,
                                  std::vector<std::complex<float>>& out) const {
    count = std::min(count, filled_);
    out.clear();
    // The kept part first: from `fromRing` samples before the open block.
    const std::size_t fromRing = count > openCount_ ? count - openCount_ : 0;
    const std::size_t blocks = (fromRing + kBlock - 1) / kBlock;
    std::size_t skip = blocks * kBlock - fromRing;
    std::size_t block = (ringNext_ + ringBlocks_ - blocks) % std::max<std::size_t>(1, ringBlocks_);
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::size_t at = block * subBands_ + k;
        const float scale = scales_[at];
        const std::int8_t* from = ring_.data() + at * kBlock * 2;
        for (std::size_t i = skip; i < kBlock; ++i) {
            out.emplace_back(scale * from[2 * i], scale * from[2 * i + 1]);
        }
        skip = 0;
        block = block + 1 == ringBlocks_ ? 0 : block + 1;
    }
    const std::size_t fromOpen = count - fromRing;
    const std::complex<float>* open = open_.data() + k * kBlock;
    out.insert(out.end(), open + (openCount_ - fromOpen), open + openCount_);
}

}  // namespace keldora
