// The four operator settings, stored in the settings file and changed by the keys.
#pragma once

#include <cstdint>

namespace keldora {

struct Settings {
    std::int32_t timeBase = 0;     // window length: a window holds timeBase + 1 samples
    std::int16_t letterPause = 0;  // space windows that end a letter
    std::int16_t wordSpacing = 0;  // multiple of letterPause that ends a word
    std::int16_t flagMeter = 0;    // -1 true, 0 false; any non-zero value counts as true

    bool operator==(const Settings&) const = default;
};

inline constexpr Settings kDefaultSettings{700, 4, 2, -1};

}  // namespace keldora
