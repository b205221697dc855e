// The skimmer's output lines: a spot in the DX-cluster layout that cluster clients parse, and
// a channel's copy as "FREQ  TEXT".
#pragma once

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
// The time is the spot's time from the start of the input, as hours and minutes.
std::string formatSpotLine(const Spot& spot, const std::string& spotter, const DialFrequency& dial);

// 14025.31  CQ CQ DE K7GT K7GT K   (kHz to 10 Hz)
std::string formatCopyLine(const CopyLine& line, const DialFrequency& dial);

}  // namespace keldora
