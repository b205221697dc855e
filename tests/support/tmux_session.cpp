/*
 * Drives a private tmux server through one-shot shell commands: the methods build tmux arguments,
 * run() adds the socket and locale, and shell() collects the output. The screen lives in the tmux
 * server, while the object holds only the socket name. start() has to come before keys, screen
 * reads and resizing, which address target 0. Waiting is done by polling, either of captured
 * screens or of a status file.
 */
#include "support/tmux_session.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "support/temp_folder.h"

namespace keldora::test {

std::string shellQuoted(std::string_view text) {
    std::string out = "'";
    for (const char ch : text) {
        // Nothing can be escaped inside single quotes, so the string is closed, an escaped quote
        // added and the string reopened: it's becomes 'it'\''s'.
        if (ch == '\'') {
            out += "'\\''";
        } else {
            out.push_back(ch);
        }
    }
    return out + "'";
}

// Runs a shell command and answers its standard output.
std::string shell(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    std::array<char, 4096> buffer{};
    while (const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) {
        out.append(buffer.data(), n);
    }
    ::pclose(pipe);
    return out;
}

// The process id keeps test processes that run at the same time on separate servers.
Tmux::Tmux() : socket_("keldora-e2e-" + std::to_string(::getpid())) {}

Tmux::~Tmux() {
    // The path has to be asked for before kill-server, as no server is left to answer afterwards.
    // An empty answer skips the removal below.
    std::string socketPath = run("display-message -p '#{socket_path}'");
    run("kill-server");
    while (!socketPath.empty() && socketPath.back() == '\n') {
        socketPath.pop_back();
    }
    if (!socketPath.empty()) {
        std::error_code ignored;
        std::filesystem::remove(socketPath, ignored);
    }
}

std::string Tmux::run(const std::string& arguments) const {
    return shell("LC_ALL=C.UTF-8 tmux -L " + socket_ + " -f /dev/null " + arguments +
                 " 2>/dev/null");
}

void Tmux::start(const std::string& folder, const std::string& command) const {
    run("new-session -d -x 80 -y 25 -c " + shellQuoted(folder) + " " + shellQuoted(command));
}

// `names` goes in unquoted so that several keys parted by spaces arrive as separate arguments;
// text with shell characters must come already quoted.
void Tmux::keys(const std::string& names) const { run("send-keys -t 0 " + names); }

std::vector<std::string> Tmux::screen() const {
    const std::string text = run("capture-pane -p -t 0");
    std::vector<std::string> rows;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        rows.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    // Pads or cuts to 25 rows, so callers can index 0 to 24 even when the capture came back empty.
    rows.resize(25);
    return rows;
}

std::string Tmux::pane(const std::string& format) const {
    std::string value = run("display-message -p -t 0 " + shellQuoted(format));
    while (!value.empty() && value.back() == '\n') {
        value.pop_back();
    }
    return value;
}

void Tmux::resize(int columns, int rows) const {
    run("resize-window -t 0 -x " + std::to_string(columns) + " -y " + std::to_string(rows));
}

bool Tmux::waitFor(const std::function<bool(const std::vector<std::string>&)>& holds,
                   std::chrono::milliseconds within) const {
    const auto deadline = std::chrono::steady_clock::now() + within;
    // The deadline is checked first, so a zero `within` answers false without looking at the
    // screen.
    while (std::chrono::steady_clock::now() < deadline) {
        if (holds(screen())) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    return false;
}

bool Tmux::waitForText(int row, std::string_view text, std::chrono::milliseconds within) const {
    return waitFor(
        [&](const std::vector<std::string>& rows) {
            // `row` counts from 1 and must lie within 1 to 25, because the index is unchecked.
            return rows[static_cast<std::size_t>(row - 1)].find(text) != std::string::npos;
        },
        within);
}

std::string Tmux::dump() const {
    std::string text;
    for (const std::string& row : screen()) {
        text += "|" + row + "\n";
    }
    return text;
}

int exitStatusIn(const TempFolder& folder, std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
        if (folder.exists("exit.status")) {
            const std::string text = folder.read("exit.status");
            // The shell creates the file before echo fills it, so only a trailing newline proves
            // the number complete; "0\n" gives 0, while an empty file is polled again.
            if (!text.empty() && text.back() == '\n') {
                return std::stoi(text);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    return -1;
}

}  // namespace keldora::test
