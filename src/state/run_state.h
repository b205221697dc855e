// Everything one run owns, in one aggregate, so that a test can build as many runs as it likes.
#pragma once

#include <cstdint>
#include <string>

#include "decoder/auto_status.h"
#include "decoder/decoder_state.h"
#include "decoder/morse_table.h"
#include "decoder/settings.h"
#include "files/decoded_log.h"
#include "files/settings_file.h"
#include "pc/dos_file.h"
#include "pc/key_input.h"
#include "pc/sampler.h"
#include "pc/text_screen.h"

namespace keldora {

struct RunState {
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
    SettingsLoad settingsFile;        // how start-up found the settings file
    bool logFailureReported = false;  // a failed log write is reported once
    AutoStatus autoStatus;            // shown on the status line in automatic mode
};

}  // namespace keldora
