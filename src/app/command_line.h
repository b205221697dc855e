// The program's command line: the options it takes, parsed into a plain record, with the text
// of --help, --version and every complaint about a bad option.
#pragma once

#include <optional>
#include <span>
#include <string>

namespace keldora {

// The exit status of a command line, or an input it names, that cannot be used.
inline constexpr int kUsageError = 2;

struct CommandLine {
    std::string input;  // "" is the default audio input
    bool headless = false;
    int rateHz = 22050;
    bool fast = false;
    std::string layout;   // "" is the locale's
    std::string colours;  // "" is COLORTERM's
    bool listDevices = false;
    double gainDb = 0.0;
    bool automatic = false;  // the tone filter, level control and speed in front of the decoder
    double pitchHz = 0.0;    // 0: found from the signal
    bool pitchLock = false;  // the pitch given is held, not followed
    // The settings of this run, over the settings file's; 0 (or "") keeps the file's.
    int timeBase = 0;
    int letterPause = 0;
    int wordSpacing = 0;
    std::string flagMeter;   // "on" or "off"
    std::string folder;      // the folder of keldora.doc, keldora.txt and KELDORA.CFG; "" is "."
    std::string initFolder;  // --init: the folder to write the manual into, then exit
    bool skim = false;       // the skimmer: every signal of the band, spotted
    double dialKhz = 0.0;    // with --skim, the receiver's dial frequency
    bool lowerSideband = false;
    std::string spotter = "KELDORA";
    bool skimText = false;  // with --skim, each channel's copy too
    bool iq = false;        // with --skim, the input is complex baseband around --freq
    bool swapIq = false;
    std::string sampleFormat;  // raw I/Q on standard input: u8, s16 or f32 ("" is u8)
    bool rateGiven = false;    // whether --rate was on the command line
    int threads = 0;           // with --skim, threads for the channels; 0: one per core
    int telnetPort = -1;       // with --skim, the spot server's port (0: any free one); -1: none
    std::string listenAddress = "127.0.0.1";
    int maxClients = 100;
    double realtime =
        0.0;  // with --skim, the file played at this many times its speed; 0: flat out
    // Hidden, for the tests: the spot server's silence before login and a client's queue.
    double loginTimeoutS = 60.0;
    int clientQueueBytes = 64 * 1024;

    std::string format = "text";  // headless output: "text" or "json"

    bool operator==(const CommandLine&) const = default;
};

// What the command line asks for: a run with `options`, or, with `exitStatus` set, an end at
// once, with `out` for standard output (--help, --version) and `error` for standard error.
struct ParsedCommandLine {
    CommandLine options;
    std::optional<int> exitStatus;
    std::string out;
    std::string error;
};

// Parses `argv` as main receives it; argv[0] names the program in the usage line of --help.
// Prints nothing and never ends the process.
ParsedCommandLine parseCommandLine(std::span<const char* const> argv);

}  // namespace keldora
