// The hooks of a run with the operator's screen: the terminal opened around the screen's life,
// keys and frames between blocks of samples.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/app_hooks.h"
#include "app/command_line.h"
#include "platform/terminal.h"

namespace keldora {

// Whether `fd` can carry the screen: a terminal, of a type (`term`, the value of TERM) that can
// place the cursor. When not, `error` says why, in a few words without the program's name.
bool screenOutputUsable(int fd, const char* term, std::string& error);

// The screen's colours and keys: as the command line says, else from the environment.
TerminalOptions terminalOptions(const CommandLine& cl);

class ScreenHooks final : public AppHooks {
public:
    ScreenHooks(TextSink& console, TextSink& errors, const TerminalOptions& options)
        : AppHooks(console, errors), options_(options) {}

    // Opens the terminal right before the first screen clear. A terminal that cannot be opened
    // gets its reason on the error sink and stops the run at the first block.
    void enterScreen(RunState& run) override;
    // Shows the cleared screen of shutdown, then gives the terminal back.
    void leaveScreen(RunState& run) override;
    // Takes the keys that came, shows a frame when one is due; false once a stop signal came
    // (SIGINT, SIGTERM and SIGHUP end the run as Escape does) or the terminal failed.
    bool betweenBlocks(RunState& run) override;
    // While the screen is up, notes wait and reach the error sink once the terminal is given
    // back, so that they neither tear the screen nor vanish with it.
    void note(std::string_view text) override;

    bool screenFailed() const { return failed_; }
    const Terminal& terminal() const { return terminal_; }

private:
    TerminalOptions options_;
    Terminal terminal_;
    bool failed_ = false;
    std::vector<std::string> heldNotes_;
};

}  // namespace keldora
