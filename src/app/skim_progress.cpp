/*
 * Turns a run's figures into one line of text and redraws it in place on standard error. Each
 * update first passes a gate on the monotonic clock, so calls that come too early cost no
 * formatting or writing. A flag records whether a line is standing, and clearing writes only then.
 */
#include "app/skim_progress.h"

#include <cstdio>

#include "platform/process.h"
#include "platform/write_fully.h"

namespace keldora {

namespace {

constexpr std::int64_t kFirstShowNs = 1'000'000'000;
constexpr std::int64_t kRedrawNs = 250'000'000;
// Back to the start of the line and clear it.
constexpr const char* kClearLine = "\r\x1b[K";

}  // namespace

// For example, 36,240,000 frames at 48,000 Hz are 755 s, shown as 0:12:35; after 15.1 s of wall
// time that is 50.0x. A zero rate or wall time gives 0 instead of a division by zero.
std::string formatSkimProgress(const SkimProgressFigures& f) {
    const double decodedS = f.rateHz > 0 ? static_cast<double>(f.frames) / f.rateHz : 0.0;
    const auto whole = static_cast<long>(decodedS);
    char line[160];
    int at = 0;
    if (f.totalFrames > 0) {
        const double percent =
            100.0 * static_cast<double>(f.frames) / static_cast<double>(f.totalFrames);
        // `at` is where the rest of the line starts; it stays 0 when the total is unknown.
        at = std::snprintf(line, sizeof line, "%3.0f%%  ", percent > 100.0 ? 100.0 : percent);
    }
    const double speed = f.wallS > 0.0 ? decodedS / f.wallS : 0.0;
    std::snprintf(line + at, sizeof line - static_cast<std::size_t>(at),
                  "%ld:%02ld:%02ld decoded  %.1fx real time  %zu channels  %zu spots", whole / 3600,
                  whole / 60 % 60, whole % 60, speed, f.channels, f.spots);
    return line;
}

SkimProgress::SkimProgress(bool enabled, std::uint64_t totalFrames, int rateHz)
    : enabled_(enabled),
      totalFrames_(totalFrames),
      rateHz_(rateHz),
      startNs_(monotonicNs()),
      nextNs_(startNs_ + kFirstShowNs) {}

void SkimProgress::update(std::uint64_t frames, std::size_t channels, std::size_t spots) {
    if (!enabled_) {
        return;
    }
    const std::int64_t now = monotonicNs();
    if (now < nextNs_) {
        return;
    }
    // Counted from now, not from the last due time, so a slow block is not followed by a burst of
    // redraws.
    nextNs_ = now + kRedrawNs;
    SkimProgressFigures f;
    f.frames = frames;
    f.totalFrames = totalFrames_;
    f.rateHz = rateHz_;
    f.wallS = static_cast<double>(now - startNs_) * 1e-9;
    f.channels = channels;
    f.spots = spots;
    const std::string line = kClearLine + std::string("keldora: ") + formatSkimProgress(f);
    writeFully(kStandardErrorFd, line, IfWouldBlock::wait);
    shown_ = true;
}

void SkimProgress::clear() {
    if (shown_) {
        writeFully(kStandardErrorFd, kClearLine, IfWouldBlock::wait);
        shown_ = false;
    }
}

}  // namespace keldora
