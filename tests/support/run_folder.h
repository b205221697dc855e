// A folder a run of the program can start in, the BLASTER value it is started with, and keyed
// tone to give it as input.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/child_process.h"
#include "support/temp_folder.h"

namespace keldora::test {

// A BLASTER value that start-up takes: the card at port 220h.
inline constexpr const char* kBlaster = "A220 I5 D1 T3";

// A fresh temporary folder holding the manual (keldora.doc), the one file start-up asks for,
// and the options that run the program in it with BLASTER set to kBlaster.
struct RunFolder {
    TempFolder folder;
    ChildOptions options;

    RunFolder();
};

// The keyed tone of `text` at the synthesiser's defaults (22050 Hz, 20 WPM, 600 Hz, half
// scale) as unsigned 8-bit samples, with silence before and after it.
std::vector<std::uint8_t> keyedBytes(std::string_view text, double leadingS = 1.0,
                                     double trailingS = 1.0);

// The 10 bytes of a settings file, least significant byte first; the defaults but for timeBase
// unless given.
std::string settingsFileBytes(std::int32_t timeBase = 700, std::int16_t letterPause = 4,
                              std::int16_t wordSpacing = 2, std::int16_t flagMeter = -1);

}  // namespace keldora::test
