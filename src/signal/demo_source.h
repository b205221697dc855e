// The built-in signal: radio traffic keyed as a clean tone with a little noise, looping, for
// watching the decoder work without a radio.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "pc/sampler.h"
#include "signal/keyed_tone.h"

namespace keldora {

// Two stations working each other: calls, reports, numbers and the punctuation of the traffic.
inline constexpr std::string_view kDemoText =
    "CQ CQ CQ DE IK2XYZ IK2XYZ K "
    "IK2XYZ DE F5ABC F5ABC KN "
    "F5ABC DE IK2XYZ GM OM TNX FER CALL = UR RST 599 5NN = QTH MILANO = NAME LUCA = HW? "
    "+ F5ABC DE IK2XYZ KN "
    "IK2XYZ DE F5ABC R R GM LUCA = RST 579 = QTH PARIS, WX 12C = PWR 100W/DIPOLE. "
    "QSL VIA BURO (73) ES GL + IK2XYZ DE F5ABC SK";

// The keying of the demo at `rateHz` (1000 to 384000): 600 Hz (a quarter of the rate below
// 2400 Hz) at 20 words per minute, half of full scale, noise at 2% of full scale RMS (about
// 2.6 of the 128 steps), 1 s of silence before each pass of the text.
KeyedToneSettings demoToneSettings(int rateHz);

// Unpaced: hands out samples as fast as it is asked. Never ends.
class DemoSource final : public SampleSource {
public:
    explicit DemoSource(int rateHz);
    std::size_t readBlock(std::span<std::uint8_t> out) override;

private:
    KeyedTone tone_;
};

}  // namespace keldora
