// The operator's screen in a real terminal: raw mode, the alternate screen, frames at a bounded
// rate, keys from the terminal, and the terminal put back whatever ends the program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pc/key_input.h"
#include "pc/text_screen.h"
#include "terminal/terminal_frame.h"
#include "terminal/terminal_keys.h"

namespace keldora {

struct TerminalOptions {
    int outFd = 1;  // where the frames go
    // Where the keys come from. -1: the controlling terminal /dev/tty (so that standard input
    // can carry samples), or outFd when there is none and outFd is open for reading too.
    int keyFd = -1;
    ColourDepth depth = ColourDepth::trueColour;
    KeyboardLayout layout = KeyboardLayout::us;
};

// At most 50 frames a second: smooth enough for the signal meter, and each frame carries only
// what changed, so a screen that flashes at every sample still costs at most 50 writes a second.
inline constexpr std::int64_t kFramePeriodNs = 20'000'000;

// Keys are read at most every 2 ms: quick enough for any typist and for telling a lone Escape
// from a sequence, and it keeps a file decoded at full speed from paying a read per block.
inline constexpr std::int64_t kKeyPollPeriodNs = 2'000'000;

// The notice shown instead of the screen while the terminal is smaller than 80x25, as the lines
// to write from the top: the longest wording whose words fit in `rows` lines of `columns` - 1
// characters (the last column is left free, so that no line wraps), else the shortest one cut
// to fit.
std::vector<std::string> smallTerminalNotice(int rows, int columns);

// One terminal at a time per process: its saved state is what the signal handlers restore.
class Terminal {
public:
    Terminal() = default;
    ~Terminal() { close(); }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Saves the terminal's modes and switches it to raw input (signals kept: Ctrl-C is SIGINT,
    // Ctrl-Z suspends), the alternate screen, application keypad mode and a hidden cursor.
    // Until close() or the end of the process (exit, a fatal signal, a suspend) puts everything
    // back. On failure says why in `error` and leaves the terminal as it was.
    bool open(const TerminalOptions& options, std::string& error);
    // Cursor shown, keypad mode off, main screen, the saved modes. Does nothing when not open.
    void close();
    bool isOpen() const { return open_; }

    // Writes a frame of `screen` when one is due (kFramePeriodNs after the last), in one write;
    // answers whether one was due. Until then the DAC writes keep adding up in the screen.
    bool present(TextScreen& screen, std::int64_t nowNs);
    // The same, due or not.
    void presentNow(TextScreen& screen, std::int64_t nowNs);
    // One read of whatever the keys sent (none within kKeyPollPeriodNs of the last), decoded
    // into BIOS codes; lets a lone Escape time out.
    void pollKeys(KeyInput& keys, std::int64_t nowNs);

    bool tooSmall() const { return tooSmall_; }
    // What reached the terminal since open(): frame and notice bytes, and the writes that had any.
    std::uint64_t bytesWritten() const { return bytesWritten_; }
    std::uint64_t framesWritten() const { return framesWritten_; }

private:
    void presentFrame(TextScreen& screen);
    void readSize();
    void writeAll(const char* data, std::size_t size);

    bool open_ = false;
    bool ownsKeyFd_ = false;
    int outFd_ = -1;
    int keyFd_ = -1;
    TerminalFrame frame_;
    KeyDecoder decoder_;
    std::int64_t nextFrameNs_ = 0;
    std::int64_t nextKeyPollNs_ = 0;
    int rows_ = kScreenRows;
    int columns_ = kScreenColumns;
    bool tooSmall_ = false;
    bool noticeShown_ = false;
    bool outputBroken_ = false;
    std::string notice_;
    std::uint64_t bytesWritten_ = 0;
    std::uint64_t framesWritten_ = 0;
};

}  // namespace keldora
