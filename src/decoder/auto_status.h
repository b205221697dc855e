// What the automatic mode in front of the decoder tells the operator: that it is still looking
// at the first seconds, or the pitch and the speed it follows, and whether a key took the speed.
#pragma once

namespace keldora {

struct AutoStatus {
    enum class Phase {
        off,        // no automatic mode: the status line shows the settings alone
        searching,  // the first seconds of signal are being looked at
        following,  // locked on a pitch
    };
    Phase phase = Phase::off;
    int pitchHz = 0;
    int wpm = 0;                    // the sender's speed; 0 while it is not known
    bool operatorHasSpeed = false;  // a key changed the window: the operator sets it now

    bool operator==(const AutoStatus&) const = default;
};

}  // namespace keldora
