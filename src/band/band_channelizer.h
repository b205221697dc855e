// The skimmer's shared first stage: a polyphase filterbank that splits the whole input into
// evenly spaced sub-bands once for all channels, each at a low rate, and keeps the last seconds
// of every sub-band for a channel that opens mid-stream.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

struct firpfbchr_crcf_s;

namespace keldora {

class BandChannelizer {
public:
    // Sub-bands of an input at `inputRateHz`, each decimated by the smallest whole factor that
    // brings it to `subBandRateHz` or below, holding `backlogS` seconds. Everything is
    // allocated here, room for the sub-band samples of `freshSamples` input samples among it.
    BandChannelizer(int inputRateHz, double subBandRateHz, double backlogS,
                    std::size_t freshSamples);
    ~BandChannelizer();
    BandChannelizer(const BandChannelizer&) = delete;
    BandChannelizer& operator=(const BandChannelizer&) = delete;

    // Takes the input (real audio counts as complex with no imaginary part); the sub-band
    // samples it completes join fresh() until takeFresh(). Allocates only when more are fresh
    // at once than ever before.
    void write(std::span<const float> in);
    void write(std::span<const std::complex<float>> in);

    std::size_t subBands() const { return subBands_; }
    int decimation() const { return static_cast<int>(decimation_); }
    double rateHz() const { return rateHz_; }
    // Sub-band k is centred at k times the spacing, those past half the rate below 0 Hz.
    double centreHz(std::size_t k) const;
    // The sub-band whose centre is nearest `offsetHz`.
    std::size_t subBandFor(double offsetHz) const;

    // The samples of sub-band k completed since the last takeFresh(), from sample `from` on
    // (counted since the start, at least freshFrom()).
    std::span<const std::complex<float>> fresh(std::size_t k, std::int64_t from) const {
        const auto skip = static_cast<std::size_t>(from - freshFrom_);
        return {fresh_.data() + k * freshCapacity_ + skip, freshCount_ - skip};
    }
    std::int64_t freshFrom() const { return freshFrom_; }
    // The fresh samples are used: the next write starts anew.
    void takeFresh() {
        freshFrom_ = produced_;
        freshCount_ = 0;
    }
    // Sub-band samples made since the start.
    std::int64_t produced() const { return produced_; }
    // How many of the last samples of every sub-band the backlog holds.
    std::size_t backlogFilled() const { return filled_; }
    // The last `count` samples of sub-band k (at most backlogFilled()), oldest first, the fresh
    // ones among them, into `out`.
    void readBacklog(std::size_t k, std::size_t count, std::vector<std::complex<float>>& out) const;

private:
    template <typename Sample>
    void take(std::span<const Sample> in);
    void runBank();
    void keep();

    std::size_t subBands_;
    std::size_t decimation_;
    double inputRateHz_;
    double rateHz_;
    firpfbchr_crcf_s* bank_;
    std::vector<std::complex<float>> pending_;  // input not yet a whole decimation
    std::size_t pendingCount_ = 0;
    std::vector<std::complex<float>> column_;  // one output of every sub-band
    std::vector<std::complex<float>> fresh_;   // sub-band by sub-band, freshCapacity_ each
    std::size_t freshCapacity_ = 0;
    std::size_t freshCount_ = 0;
    std::int64_t freshFrom_ = 0;
    std::int64_t produced_ = 0;
    // The backlog: blocks of kBlock samples of each sub-band, 8 bits a part with one scale a
    // block (block floating point), a ring of blocks; the block being filled stays exact.
    static constexpr std::size_t kBlock = 16;
    std::size_t ringBlocks_;
    std::vector<std::int8_t> ring_;          // [block][sub-band][sample][re, im]
    std::vector<float> scales_;              // [block][sub-band]
    std::vector<std::complex<float>> open_;  // [sub-band][sample], the block being filled
    std::size_t openCount_ = 0;
    std::size_t ringNext_ = 0;  // the block the open one becomes
    std::size_t filled_ = 0;
};

}  // namespace keldora
