// The operator's keys: one key per pass, looked up in the command table.
#pragma once

#include <array>
#include <cstdint>

#include "state/run_state.h"

namespace keldora {

enum class KeyAction {
    timeBaseUp,
    timeBaseDown,
    letterPauseDown,
    letterPauseUp,
    wordSpacingDown,
    wordSpacingUp,
    newPage,
    flagMeterToggle,
    clearTicker,
    escape,
};

struct KeyCommand {
    std::uint16_t code;  // scan code x 256 + character code
    KeyAction action;
};

// Tested in this order; the first match acts.
inline constexpr std::array<KeyCommand, 12> kKeyCommands{{
    {0x4E2B, KeyAction::timeBaseUp},       // keypad +
    {0x1A8A, KeyAction::timeBaseUp},       // key right of P typing è
    {0x4A2D, KeyAction::timeBaseDown},     // keypad -
    {0x1B2B, KeyAction::timeBaseDown},     // second key right of P typing +
    {0x1A5B, KeyAction::letterPauseDown},  // [
    {0x1B5D, KeyAction::letterPauseUp},    // ]
    {0x4BE0, KeyAction::wordSpacingDown},  // cursor-block Left
    {0x4DE0, KeyAction::wordSpacingUp},    // cursor-block Right
    {0x1C0D, KeyAction::newPage},          // Enter
    {0x3920, KeyAction::flagMeterToggle},  // Space
    {0x2E63, KeyAction::clearTicker},      // c
    {0x011B, KeyAction::escape},           // Escape
}};

// Carries out one key's action; answers whether it was Escape. Every other key, known or not,
// ends with a status redraw.
bool executeKey(RunState& run, std::uint16_t code);

// If a key waits, reads and executes it. Answers whether Escape was pressed.
bool pollKeyboard(RunState& run);

}  // namespace keldora
