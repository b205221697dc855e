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

}  // namespace keldora::test
