/*
 * Prepares what a program run needs: a folder with its environment, tone samples as input, and the
 * bytes of a settings file built field by field.
 */
#include "support/run_folder.h"

#include "signal/keyed_tone.h"

namespace keldora::test {

RunFolder::RunFolder() {
    folder.write("keldora.doc", "manuale\r\n");
    options.folder = folder.path();
    options.env = {{"BLASTER", kBlaster}};
}

std::vector<std::uint8_t> keyedBytes(std::string_view text, double leadingS, double trailingS) {
    KeyedToneSettings settings;
    settings.leadingSilenceS = leadingS;
    settings.trailingSilenceS = trailingS;
    return synthesizeKeyedBytes(settings, text);
}

std::string settingsFileBytes(std::int32_t timeBase, std::int16_t letterPause,
                              std::int16_t wordSpacing, std::int16_t flagMeter) {
    std::string bytes;
    for (int i = 0; i < 4; ++i) {
        // Shifting fixes the byte order whatever the host's: 700 is 0x2BC and gives BC 02 00 00.
        bytes.push_back(static_cast<char>(static_cast<std::uint32_t>(timeBase) >> (8 * i) & 0xFF));
    }
    for (const std::int16_t field : {letterPause, wordSpacing, flagMeter}) {
        bytes.push_back(static_cast<char>(field & 0xFF));
        // The unsigned cast keeps the sign from spreading in the shift: -1 gives FF FF.
        bytes.push_back(static_cast<char>(static_cast<std::uint16_t>(field) >> 8));
    }
    return bytes;
}

}  // namespace keldora::test
