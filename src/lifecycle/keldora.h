// Everything one run owns, in one aggregate, so that a test can build as many runs as it likes.
#pragma once

#include <cstdint>
#include <string>

#include "core/decoder_state.h"
#include "core/morse_table.h"
#include "core/settings.h"
#include "lifecycle/decoded_log.h"
#include "services/dos_file.h"
#include "services/key_input.h"
#include "services/sampler.h"
#include "services/text_screen.h"

namespace keldora {

struct Keldora {
    Settings settings;
    DecoderState decoder;
    MorseTable table;
    std::string ticker;
    TextScreen screen;
    DecodedLog log;
    Sampler sampler;
    KeyInput keys;
    DosFile dos;
    std::int16_t sbPort = 0;
};

}  // namespace keldora
