/*
 * Ties the terminal's life to the run: colours and keys are settled first, the terminal is opened
 * for the screen, served between blocks of samples, then closed. A failed opening only sets
 * failed_, and betweenBlocks turns that into the end of the run. Notes given while the terminal is
 * open gather in heldNotes_ until leaveScreen passes them on.
 */
#include "app/screen_hooks.h"

#include <cstdlib>
#include <optional>

#include "platform/process.h"
#include "platform/terminal_type.h"

namespace keldora {

namespace {

// The locale that names the keyboard's language, in the usual order of precedence.
std::string_view localeName() {
    // An empty variable counts as unset: with LC_ALL empty and LANG=it_IT.UTF-8, the answer is
    // LANG's value.
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            return value;
        }
    }
    return "";
}

}  // namespace

// The screen's colours and keys: as the command line says, else from the environment.
TerminalOptions terminalOptions(const CommandLine& cl) {
    std::optional<KeyboardLayout> layout = defaultKeyboardLayout(localeName());
    if (!cl.layout.empty()) {
        layout = parseKeyboardLayout(cl.layout);
    }
    // getenv gives null for an unset variable, which a string view cannot be built from, hence the
    // empty text.
    const char* colorterm = std::getenv("COLORTERM");
    std::optional<ColourDepth> depth = colourDepthFromColorterm(colorterm ? colorterm : "");
    if (!cl.colours.empty()) {
        depth = parseColourDepth(cl.colours);
    }
    TerminalOptions options;
    options.depth = *depth;
    options.layout = *layout;
    return options;
}

bool screenOutputUsable(int fd, const char* term, std::string& error) {
    if (!isTerminal(fd)) {
        error = "standard output is not a terminal, so the screen cannot be shown";
        return false;
    }
    return terminalTypeUsable(term, error);
}

void ScreenHooks::enterScreen(RunState&) {
    std::string error;
    if (!terminal_.open(options_, error)) {
        errors_.write("keldora: cannot use the terminal for the screen: " + error + "\n");
        failed_ = true;
    }
}

void ScreenHooks::leaveScreen(RunState& run) {
    terminal_.presentNow(run.screen, monotonicNs());
    terminal_.close();
    // Calls the base class by name, after the close, so the notes land on the restored terminal in
    // the order they came.
    for (const std::string& text : heldNotes_) {
        AppHooks::note(text);
    }
    heldNotes_.clear();
}

void ScreenHooks::note(std::string_view text) {
    if (terminal_.isOpen()) {
        heldNotes_.emplace_back(text);
    } else {
        AppHooks::note(text);
    }
}

bool ScreenHooks::betweenBlocks(RunState& run) {
    const std::int64_t now = monotonicNs();
    terminal_.pollKeys(run.keys, now);
    terminal_.present(run.screen, now);
    // The base is asked first, so its work between blocks is done even when failed_ already ends
    // the run.
    return AppHooks::betweenBlocks(run) && !failed_;
}

}  // namespace keldora
