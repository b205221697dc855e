// What every mode of the program shares around a run: the console for start-up messages, the
// sample source (opened before start-up for files; for devices during start-up, once the card
// is found) and the stop signals.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "pc/sampler.h"
#include "pc/text_sink.h"
#include "run/run.h"
#include "signal/auto_speed.h"
#include "signal/conditioned_source.h"

namespace keldora {

// Opens a source during start-up, once the card is found. On failure it answers null, and fills
// `consoleLine` (the Italian line for the console, code page 437) and `detail` (the audio system's
// own words, for standard error).
using LateSourceOpener =
    std::function<std::unique_ptr<SampleSource>(std::string& consoleLine, std::string& detail)>;

class AppHooks : public RunHooks {
public:
    // `console` takes the start-up messages (the program gives it standard error); `errors` the
    // notes and the detail of a source that fails to open.
    AppHooks(TextSink& console, TextSink& errors) : console_(console), errors_(errors) {}

    // A source that is already open (a file, standard input, a test array).
    void useSource(std::unique_ptr<SampleSource> source) { source_ = std::move(source); }
    // A source to open during start-up, once the card is found (an audio device).
    void openAtStartUp(LateSourceOpener opener) { opener_ = std::move(opener); }
    SampleSource* source() const { return source_.get(); }
    // Automatic speed: each new suggestion becomes timeBase between windows (the first before
    // the loop starts) and shows on the status line, until a key changes timeBase; from then
    // on the operator has the speed for the rest of the run. `operatorHasSpeed`: the operator
    // has it from the start (the command line set the window).
    void useAutoSpeed(AutoSpeed* speed, bool operatorHasSpeed = false) {
        autoSpeed_ = speed;
        handOver_.operatorHasSpeed = operatorHasSpeed;
    }
    // The conditioning stage of automatic mode: its speed as above, and its state (searching,
    // the pitch, the speed, the operator's hand-over) on the status line; when the input ends or a
    // stop comes, what it holds back is decoded before the run ends. It must outlive the run.
    void useAutoStage(ConditionedSource& stage, bool operatorHasSpeed = false) {
        useAutoSpeed(&stage.speed(), operatorHasSpeed);
        stage_ = &stage;
    }
    const ConditionedSource* autoStage() const { return stage_; }
    // After a run in automatic mode that never found a tone: a note that says so, with the band
    // searched and the option that names the pitch.
    void noteNoToneFound();

    // Each message as one line of UTF-8 ending in LF.
    void message(std::string_view text) override;
    // "keldora: TEXT" on the error sink.
    void note(std::string_view text) override;
    void fail(std::string_view text) override;
    // True once fail() was called: the program then ends with exit status 1.
    bool runFailed() const { return runFailed_; }
    bool openSource(RunState& run) override;
    // False once a stop signal has arrived, except while the conditioning stage hands out what
    // it held back.
    bool betweenBlocks(RunState& run) override;
    // Ends the conditioning stage's input: true when it then hands out samples it held back.
    bool releaseHeldInput(RunState& run) override;
    void betweenWindows(RunState& run) override;
    // The run's settings, without the window that automatic speed set.
    Settings settingsToSave(const RunState& run) override;

protected:
    TextSink& console_;
    TextSink& errors_;

private:
    std::unique_ptr<SampleSource> source_;
    LateSourceOpener opener_;
    void applyAutoSpeed(RunState& run, bool redraw);
    AutoSpeed* autoSpeed_ = nullptr;
    ConditionedSource* stage_ = nullptr;
    bool releasingHeld_ = false;  // the input ended: the stage hands out what it held
    AutoSpeedHandOver handOver_;
    bool runFailed_ = false;
};

}  // namespace keldora
