// The sender's element clock from the times of the key's edges: a machine sender's edges all sit
// on whole dots, so the period at which their phases agree is the dot, however many of the marks
// fading chops into pieces whose edges sit anywhere.
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <optional>

namespace keldora {

// A fixed ring of the latest edges, nothing allocated.
class EdgeClock {
public:
    static constexpr std::size_t kEdges = 96;  // about the marks AutoSpeed looks at, both edges
    static constexpr std::size_t kLeastEdges = 32;
    static constexpr std::size_t kRuns = 4;  // of the edges, for the agreement of their phases

    // A key edge at `samples` from any fixed origin, no earlier than the one before.
    void add(double samples);
    void clear() { count_ = 0; }
    std::size_t edges() const { return count_; }

    struct Fit {
        double period = 0.0;
        double fit = 0.0;  // the length of the edges' mean phasor at that period, 0 to 1
        // The fit over the mean of the fits of kRuns runs of successive edges: 1 when their
        // phases agree, less for a sender whose edges drift from any one clock.
        double agreement = 0.0;
    };
    // The period within the search span of `nearDot` whose phasors of the edges add up longest,
    // or the multiple of it (three times, twice, half again) that fits nearly as well: every
    // fraction of the clock fits it, and the clock is the longest. Nothing before kLeastEdges
    // edges.
    std::optional<Fit> fit(double nearDot);

private:
    // The best of `steps` + 1 frequencies (per sample) from `low` by `step`, by recurrence
    // over the edges.
    Fit search(double low, double step, int steps);

    std::array<double, kEdges> times_{};
    std::size_t next_ = 0;
    std::size_t count_ = 0;
    std::array<double, kEdges> relative_{};  // times before the newest, oldest first
    std::array<std::complex<double>, kEdges> phasors_{};
    std::array<std::complex<double>, kEdges> turns_{};
};

}  // namespace keldora
