// A real terminal for the screen tests: a tmux server of its own, a window running the
// program, keys sent to it and the screen read back with capture-pane.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace keldora::test {

class TempFolder;

// `text` in single quotes for sh, its own single quotes escaped.
std::string shellQuoted(std::string_view text);

// Runs a shell command and answers its standard output.
std::string shell(const std::string& command);

// A tmux server of its own (private socket, no configuration), killed whatever happens.
class Tmux {
public:
    // One server at a time per test process, each killed before the next starts.
    Tmux();
    ~Tmux();
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;

    std::string run(const std::string& arguments) const;
    // An 80x25 window in `folder` running `command` under sh.
    void start(const std::string& folder, const std::string& command) const;
    void keys(const std::string& names) const;
    // The 25 rows of the window as UTF-8.
    std::vector<std::string> screen() const;
    // A format of the pane, such as "#{alternate_on}".
    std::string pane(const std::string& format) const;
    void resize(int columns, int rows) const;

    // Waits until `holds` is true of the screen; false after `within`.
    bool waitFor(const std::function<bool(const std::vector<std::string>&)>& holds,
                 std::chrono::milliseconds within = std::chrono::seconds(20)) const;
    bool waitForText(int row, std::string_view text,
                     std::chrono::milliseconds within = std::chrono::seconds(20)) const;
    // The screen with a bar before each row, for failure messages.
    std::string dump() const;

private:
    std::string socket_;
};

// The exit status a window's command wrote to exit.status in `folder` (as "...; echo $? >
// exit.status"), waited for up to `within`; -1 if none came.
int exitStatusIn(const TempFolder& folder, std::chrono::milliseconds within);

}  // namespace keldora::test
