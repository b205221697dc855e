// The progress of a long skimmer run over a file, on standard error when it is a terminal: one
// line, rewritten in place, cleared at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace keldora {

struct SkimProgressFigures {
    std::uint64_t frames = 0;       // decoded so far
    std::uint64_t totalFrames = 0;  // 0 when unknown
    int rateHz = 0;
    double wallS = 0.0;  // since the start
    std::size_t channels = 0;
    std::size_t spots = 0;
};

// " 42%  12:34 decoded  51.3x real time  37 channels  12 spots" (no percent when the total is
// unknown).
std::string formatSkimProgress(const SkimProgressFigures& figures);

class SkimProgress {
public:
    // Shows nothing unless `enabled` (standard error is a terminal and the input a file).
    SkimProgress(bool enabled, std::uint64_t totalFrames, int rateHz);
    ~SkimProgress() { clear(); }
    SkimProgress(const SkimProgress&) = delete;
    SkimProgress& operator=(const SkimProgress&) = delete;

    // After each block: the line is redrawn at most a few times a second, and not at all in
    // the first second, so that a short run shows nothing.
    void update(std::uint64_t frames, std::size_t channels, std::size_t spots);
    // Takes the line away, once.
    void clear();

private:
    bool enabled_;
    std::uint64_t totalFrames_;
    int rateHz_;
    std::int64_t startNs_;
    std::int64_t nextNs_;
    bool shown_ = false;
};

}  // namespace keldora
