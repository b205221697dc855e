// The skimmer's output lines: a spot in the DX-cluster layout that cluster clients parse, and
// a channel's copy as "FREQ  TEXT".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "band/skimmer.h"
#include "band/spot_finder.h"

namespace keldora {

// Where the band's audio sits at radio frequency: the dial in kHz (0: unknown, offsets are
// given as they are), and whether the receiver is on the lower sideband.
struct DialFrequency {
    double dialKhz = 0.0;
    bool lowerSideband = false;
};

// The centre frequency in kHz that SDR programs write into an I/Q file's name
// ("..._14030000Hz_...", "..._14030kHz...", "..._14.03MHz..."), or nullopt.
std::optional<double> centreKhzFromFileName(std::string_view path);

// The frequency of an audio offset, in kHz.
double radioKhz(const DialFrequency& dial, double offsetHz);

// DX de KELDORA-#:   14025.3  K7GT         CW    7 dB  21 WPM  CQ      2259Z
// The time is the spot's time from the start of the input, as hours and minutes; for a live
// input `startUtcMs` is the wall clock (UTC, ms since 1970) of the input's first sample, so
// that the line carries the time of day.
std::string formatSpotLine(const Spot& spot, const std::string& spotter, const DialFrequency& dial,
                           std::int64_t startUtcMs = 0);

// A frequency in Hz to 10 Hz for JSON: at radio frequency when the dial or centre is known,
// else the offset.
double jsonHz(const DialFrequency& dial, double offsetHz);

// One JSON object and LF for each: {"type":"word","text":"CQ","t":12.34,"freq":14025310.0,
// "wpm":21,"snr":7.0} (wpm once measured), {"type":"spot","call":"K7GT","freq":14025300.0,
// "snr":7,"wpm":21,"kind":"CQ","t":15.2}, and {"type":"end","t":S,"channels":N,"words":W,
// "spots":P,"ended":"..."}. A live input's word and spot also carry "utc" after "t" (the
// caller's ISO 8601 text, "" for none), and its end object the capture's "overruns".
std::string wordJsonLine(const CopyWord& word, const DialFrequency& dial,
                         std::string_view utc = {});
std::string spotJsonLine(const Spot& spot, const DialFrequency& dial, std::string_view utc = {});
std::string skimEndJsonLine(const SkimmerCounts& counts, double timeS, std::string_view ended,
                            std::optional<std::uint64_t> overruns = std::nullopt);

// 14025.31  CQ CQ DE K7GT K7GT K   (kHz to 10 Hz)
std::string formatCopyLine(const CopyLine& line, const DialFrequency& dial);

}  // namespace keldora
