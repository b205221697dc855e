/*
 * Applies one key to the run state. pollKeyboard takes at most one waiting key per call and passes
 * its code to executeKey, which finds it in kKeyCommands, changes a setting or the screen, and
 * redraws the status line. True means Escape.
 */
#include "commands/keyboard_commands.h"

#include "screen/screen_frame.h"

namespace keldora {

namespace {

constexpr std::int32_t kTimeBaseStep = 20;

std::int16_t wrapped16(int value) { return static_cast<std::int16_t>(value); }

// The sum is made in 64 bits and its low 32 are kept, so 2147483647 plus 20 wraps to -2147483629
// without signed overflow.
std::int32_t wrapped32(std::int64_t value) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

void newScreen(RunState& run) {
    clearScreen(run.screen);
    drawFrame(run.screen);
}

}  // namespace

bool executeKey(RunState& run, std::uint16_t code) {
    Settings& s = run.settings;
    for (const KeyCommand& command : kKeyCommands) {
        if (command.code != code) {
            continue;
        }
        switch (command.action) {
            case KeyAction::timeBaseUp:
                s.timeBase = wrapped32(std::int64_t{s.timeBase} + kTimeBaseStep);
                break;
            case KeyAction::timeBaseDown:
                s.timeBase = wrapped32(std::int64_t{s.timeBase} - kTimeBaseStep);
                break;
            case KeyAction::letterPauseDown: s.letterPause = wrapped16(s.letterPause - 1); break;
            case KeyAction::letterPauseUp: s.letterPause = wrapped16(s.letterPause + 1); break;
            case KeyAction::wordSpacingDown: s.wordSpacing = wrapped16(s.wordSpacing - 1); break;
            case KeyAction::wordSpacingUp: s.wordSpacing = wrapped16(s.wordSpacing + 1); break;
            case KeyAction::newPage:
                newScreen(run);
                printLine(run.screen, "");
                logSeparator(run.log, run.dos);
                break;
            // The complement swaps 0 and -1.
            case KeyAction::flagMeterToggle: s.flagMeter = wrapped16(~s.flagMeter); break;
            case KeyAction::clearTicker:
                newScreen(run);
                run.ticker.assign(78, ' ');
                printLine(run.screen, "");
                break;
            // Escape leaves before the status redraw below.
            case KeyAction::escape: return true;
        }
        // Ends the table search, not the switch, so one entry acts per key.
        break;
    }
    drawStatus(run.screen, run.ticker, run.settings, logStatusAlert(run.log), run.autoStatus);
    return false;
}

bool pollKeyboard(RunState& run) {
    if (keyWaiting(run.keys) == 0) {
        // With no key waiting the screen is left alone.
        return false;
    }
    return executeKey(run, readKey(run.keys));
}

}  // namespace keldora
