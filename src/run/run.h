// One run of the program: start-up, the sampling loop, and shutdown.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "decoder/sampling_loop.h"
#include "state/run_state.h"

namespace keldora {

inline constexpr std::string_view kDocumentationFileName = "keldora.doc";
inline constexpr std::string_view kNoDocumentationMessage =
    "Impossibile eseguire il programma, manca il file KELDORA.DOC";
inline constexpr std::string_view kNoCardMessage = "Sound blaster non trovata";
inline constexpr std::string_view kNoLogMessage = "Impossibile creare KELDORA.TXT";

// 17 blanks, the title and credits, 2 blanks: 79 characters.
inline constexpr std::string_view kBanner =
    "                 TELVARINOMESKADORYN  decodificatore CW in ricezione  keldora  ";
static_assert(kBanner.size() == 79);

// What the surroundings of a run bring: the console before the screen exists, the sample
// source's start, the terminal, and whatever runs between two blocks of samples.
class RunHooks {
public:
    virtual ~RunHooks() = default;
    // A start-up message on the console, as a line of its own (code page 437 text).
    virtual void message(std::string_view text) = 0;
    // A note for the operator in English, one line without the program's name or a line end:
    // something the run worked around (a damaged settings file, say) and goes on after.
    virtual void note(std::string_view) {}
    // A failure the run goes on after but must not hide (a log write that failed, settings
    // that were not saved): reported like a note, and the run ends with a failure status.
    virtual void fail(std::string_view text) { note(text); }
    // During start-up, once the card's port is known and before the log opens: opens the
    // sample source. False ends the run; the hook has then printed its own message.
    virtual bool openSource(RunState&) { return true; }
    // Right before the first screen clear, and right after the last one.
    virtual void enterScreen(RunState&) {}
    virtual void leaveScreen(RunState&) {}
    // Before every refill of samples: frames, keys, pacing. False stops the loop.
    virtual bool betweenBlocks(RunState&) { return true; }
    virtual void betweenWindows(RunState&) {}
    // Once the loop has ended at the end of the input or on a stop: true when the source now
    // hands out samples it held back (the automatic mode's first seconds), which the loop then
    // decodes, as the end of the input, before the run ends.
    virtual bool releaseHeldInput(RunState&) { return false; }
    // At shutdown: the settings the next run starts from (those of the run, unless something
    // other than the operator has set them).
    virtual Settings settingsToSave(const RunState& run) { return run.settings; }
    // Whether anything shows the signal meter's per-sample colours (a screen does; headless
    // runs do not, and their loop then integrates a block of samples at once).
    virtual bool showsSignal() const { return true; }
};

// Settings a run is given on top of the settings file's: set after the file is read, as keys
// would set them, and saved at shutdown with the keys' changes.
struct SettingsChanges {
    std::optional<std::int32_t> timeBase;
    std::optional<std::int16_t> letterPause;
    std::optional<std::int16_t> wordSpacing;
    std::optional<std::int16_t> flagMeter;
};

struct StartOptions {
    const char* blaster = nullptr;  // the value of BLASTER, or null when it is not set
    SettingsChanges changes = {};
};

enum class StartResult { running, noDocumentation, noCard, noSource, noLog };

// Start-up: the manual, the settings, the card, the source, the log, the first screen. When it
// answers anything but running, nothing was written.
StartResult startUp(RunState& run, const StartOptions& options, RunHooks& hooks);

// The sampling loop with the run's log, screen and keys; answers why it ended.
LoopEnd runLoop(RunState& run, RunHooks& hooks);

// Closes the log, saves the settings the hooks give and clears the screen.
void shutDown(RunState& run, RunHooks& hooks);

// Start-up, the loop, and shutdown: the whole run. However the loop ends (the end of the input,
// a stop, Escape), a letter that the next mark window would have decoded is decoded before
// shutdown, so the last letter heard is never lost; at the end of the input and on a stop,
// input the source held back is decoded first. Answers the start-up result.
StartResult runKeldora(RunState& run, const StartOptions& options, RunHooks& hooks);

}  // namespace keldora
