/*
 * Turns argv into a CommandLine record with CLI11. A constant table pairs each option's texts with
 * a pointer to the member it fills and a check on its value; parseCommandLine() walks the table,
 * and addOption() and addField() register each row so that CLI11 writes straight into the record.
 * A few options that do not come from the table are added by hand after it. Once parsing succeeds,
 * crossCheck() judges the options against one another. Failures, and the texts of --help and
 * --version, come back as strings with an exit status.
 */
#include "app/command_line.h"

#include <sstream>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <CLI/CLI.hpp>

namespace keldora {
namespace {

// The field of CommandLine an option sets; a bool field makes the option a flag.
using Field = std::variant<bool CommandLine::*, int CommandLine::*, double CommandLine::*,
                           std::string CommandLine::*>;

// The inclusive bounds of a number, taken in the type of its field.
struct Range {
    // Doubles serve the integer fields too: the table's integer bounds are small enough to be held
    // exactly, and addField() casts them back.
    double lowest;
    double highest;
};
// The only words a text may be.
struct OneOf {
    // A view, not a copy: the words live in the constant arrays below for the whole run.
    std::span<const std::string_view> words;
};
// A text that must not be empty (a folder: "" would quietly mean no option at all).
struct NotEmpty {};
using Check = std::variant<std::monostate, Range, OneOf, NotEmpty>;

// One option: its group in --help, its name, the text that stands for its value in --help (""
// for a flag), its help line, the field it sets, the check on its value, the option it cannot
// come without, and whether --help shows the field's default.
struct OptionRow {
    const char* group;
    const char* name;
    const char* valueText;
    const char* help;
    // The alternative held here decides, through addField(), whether the row becomes a flag, a
    // number or a text.
    Field field;
    // Empty leaves CLI11's own conversion as the only test of the value. The kind must fit the
    // field: a Range is looked at for numbers, OneOf and NotEmpty for texts, and a mismatch is
    // ignored without a word.
    Check check = {};
    // Looked up by name when the row is added, so the option named must stand earlier in the
    // table. Needs chain: --swap-iq requires --iq, which requires --skim.
    const char* needs = nullptr;
    bool showDefault = false;
};

// The --rate row admits up to 2400000, as a Range cannot depend on another option; crossCheck()
// applies this lower ceiling when --iq is absent. Its message and the help line spell 384000 out,
// so they must change with it.
constexpr int kHighestAudioRateHz = 384000;

// The words in these lists are matched exactly, case included: US is refused where us is taken.
constexpr std::string_view kLayouts[] = {"us", "it"};
constexpr std::string_view kColourDepths[] = {"24bit", "truecolor", "256"};
constexpr std::string_view kOnOff[] = {"on", "off"};
constexpr std::string_view kFormats[] = {"text", "json"};

// The groups of --help, in its order.
constexpr const char* kInput = "Input";
constexpr const char* kDecoding = "Decoding";
constexpr const char* kScreen = "Screen";
constexpr const char* kOutput = "Output";
constexpr const char* kFiles = "Files";
constexpr const char* kSkimmer = "Skimmer";

// In the order of --help. The settings' bounds keep the decoder sane (a window of two samples
// or more, a letter pause of one window or more, a word gap that fits the decoder's 16 bits) and
// their number texts short enough for the status line.
constexpr OptionRow kOptions[] = {
    {kInput, "--input", "TEXT",
     "Audio file (any format libsndfile reads), '-' for raw unsigned 8-bit mono samples at --rate "
     "on standard input, 'demo' for the built-in signal, or device:NAME (default: the default "
     "audio input)",
     &CommandLine::input},
    {kInput, "--rate", "INT",
     "Decoder sample rate in Hz, in decimal digits (up to 384000; with --skim --iq up to 2400000, "
     "the input's rate)",
     &CommandLine::rateHz, Range{1000, 2400000}, nullptr, true},
    {kInput, "--gain", "FLOAT", "Input gain in dB for live capture", &CommandLine::gainDb,
     Range{-60, 60}},
    {kInput, "--list-devices", "",
     "List the audio capture devices, and how to choose a PulseAudio or PipeWire source, and exit",
     &CommandLine::listDevices},
    {kDecoding, "--auto", "",
     "Find the tone, set its level and follow the sender's speed before decoding",
     &CommandLine::automatic},
    {kDecoding, "--pitch", "FLOAT",
     "With --auto, the tone's pitch in Hz instead of finding it; followed within 100 Hz",
     &CommandLine::pitchHz, Range{100, 5000}, "--auto"},
    {kDecoding,
     "--pitch-lock",
     "",
     "Hold the tone at --pitch: no following",
     &CommandLine::pitchLock,
     {},
     "--pitch"},
    {kDecoding, "--time-base", "N",
     "The window (Base tempi, keypad + and -): N+1 samples; remembered. With --auto it stays "
     "fixed while the tone and level are still found",
     &CommandLine::timeBase, Range{1, 99999}},
    {kDecoding, "--letter-pause", "N",
     "Silent windows that end a letter (Pausa, [ and ]); remembered", &CommandLine::letterPause,
     Range{1, 99}},
    {kDecoding, "--word-spacing", "N",
     "Letter pauses that end a word (Spaziatura parole, Left and Right); remembered",
     &CommandLine::wordSpacing, Range{1, 99}},
    {kScreen, "--fast", "", "With the screen, decode a file as fast as possible",
     &CommandLine::fast},
    {kScreen, "--layout", "TEXT", "Keyboard layout: us or it (default: from the locale)",
     &CommandLine::layout, OneOf{kLayouts}},
    {kScreen, "--colours", "TEXT", "Terminal colours: 24bit or 256 (default: COLORTERM)",
     &CommandLine::colours, OneOf{kColourDepths}},
    {kScreen, "--flag-meter", "TEXT",
     "The flags follow the signal's strength (Space turns it on and off); remembered",
     &CommandLine::flagMeter, OneOf{kOnOff}},
    {kOutput, "--headless", "", "No screen and no keys: decoded text on standard output",
     &CommandLine::headless},
    {kOutput, "--format", "TEXT",
     "Headless output: text, or json for one JSON object a line (a decoded word, then the end; "
     "with --skim also a spot, instead of its DX-cluster line)",
     &CommandLine::format, OneOf{kFormats}, nullptr, true},
    {kFiles, "--dir", "DIR",
     "The folder of keldora.doc, keldora.txt and KELDORA.CFG (default: the current folder); "
     "input files stay relative to the current folder",
     &CommandLine::folder, NotEmpty{}},
    {kFiles, "--init", "DIR",
     "Create DIR if needed, write the manual keldora.doc into it, and exit",
     &CommandLine::initFolder, NotEmpty{}},
    {kSkimmer, "--skim", "",
     "Skimmer: decode every CW signal in the band of an audio file or a capture device "
     "(device:NAME, at --rate, 48000 by default) and print a DX-cluster line per spot (SNR: mark "
     "power over the noise in 500 Hz); spots are also appended to spots.txt in the run's folder; "
     "a live input's times are UTC, a file's from its start; a capture device's overruns are "
     "counted at the end; a long file run shows its progress on a terminal's standard error; "
     "at a terminal without --headless it shows the band map instead (arrows choose a channel, "
     "Enter opens it, Esc goes back and, on the map, ends the run)",
     &CommandLine::skim},
    {kSkimmer, "--freq", "KHZ",
     "With --skim, the dial frequency: a signal is at dial + its audio offset",
     &CommandLine::dialKhz, Range{0, 999999}, "--skim"},
    {kSkimmer,
     "--lsb",
     "",
     "With --skim, the receiver is on LSB: a signal is at dial - its offset",
     &CommandLine::lowerSideband,
     {},
     "--skim"},
    {kSkimmer,
     "--spotter",
     "NAME",
     "With --skim, the spotter's name in the spot lines (default KELDORA)",
     &CommandLine::spotter,
     {},
     "--skim"},
    {kSkimmer,
     "--text",
     "",
     "With --skim, each channel's copy as lines 'FREQ  TEXT' as well",
     &CommandLine::skimText,
     {},
     "--skim"},
    {kSkimmer,
     "--iq",
     "",
     "With --skim, the input is I/Q: a 2-channel file or capture device (left I, right Q; a "
     "device at --rate 48000, 96000 or 192000) or, with --input -, raw pairs at --rate; complex "
     "baseband centred on --freq (default: the centre in the file's name, as in _14030000Hz_ or "
     "_14030kHz)",
     &CommandLine::iq,
     {},
     "--skim"},
    {kSkimmer,
     "--swap-iq",
     "",
     "With --iq, left is Q and right is I",
     &CommandLine::swapIq,
     {},
     "--iq"},
    {kSkimmer,
     "--sample-format",
     "TEXT",
     "With --iq and --input -, the raw pairs' format: u8 (offset binary, as rtl_sdr writes), s16 "
     "or f32, little-endian (default u8)",
     &CommandLine::sampleFormat,
     {},
     "--iq"},
    {kSkimmer, "--threads", "N",
     "With --skim, decode the channels on N threads (default: one per core); the copy and spots "
     "are the same for any N",
     &CommandLine::threads, Range{1, 256}, "--skim"},
    {kSkimmer, "--telnet", "PORT",
     "With --skim, serve the spots to DX-cluster clients over TCP on PORT (0: any free port, "
     "named on standard error)",
     &CommandLine::telnetPort, Range{0, 65535}, "--skim"},
    {kSkimmer,
     "--listen",
     "ADDR",
     "With --telnet, the address to listen on (default 127.0.0.1)",
     &CommandLine::listenAddress,
     {},
     "--telnet"},
    {kSkimmer, "--max-clients", "N",
     "With --telnet, the clients served at once (default 100); the end of the run says on "
     "standard error how many were served and dropped",
     &CommandLine::maxClients, Range{1, 10000}, "--telnet"},
};

constexpr const char* kDescription =
    R"(keldora decodes Morse code (CW) as a receiver hears it. Audio comes in from the default audio
input, a capture device, an audio file or raw samples on standard input; the decoded text goes to
an 80x25 colour screen in this terminal, where keys tune the decoder as it runs, to the log
keldora.txt, which grows from run to run, and, with --headless, to standard output.

It needs two things:
  BLASTER      the card's port in the environment, as a Sound Blaster's setting always was:
               BLASTER=A220 keldora ...
  keldora.doc  the manual (in Italian), in the run's folder: the current one or --dir DIR;
               keldora --init DIR writes it there.
)";

constexpr const char* kFooter =
    R"(A file of unknown speed: try --auto, which finds the tone and follows the sender's speed.

Remembered from run to run, in KELDORA.CFG in the run's folder: the window, the letter pause, the
word spacing and the flag meter, as the keys and the options above left them. The window that
--auto chooses is the run's own and is not kept.)";

// An integer in decimal digits only: CLI11 would also take 0x1F, 0b101 or 1'000.
bool isDecimal(std::string_view text) {
    // A sign is refused as well, so an integer option cannot take a negative value whatever its
    // lower bound says.
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// CLI::Range's description and message, refusing also what Range lets through: NaN, and an
// integer not written in decimal digits.
template <typename T>
CLI::Validator boundsCheck(T lowest, T highest) {
    // Becomes part of the option's entry in --help, as INT in [1 - 256] for --threads.
    std::ostringstream description;
    description << CLI::detail::type_name<T>() << " in [" << lowest << " - " << highest << "]";
    return CLI::Validator(
        [lowest, highest](std::string& input) {
            T value{};
            // The conversion is tested first, because value means nothing when it fails.
            bool good = CLI::detail::lexical_cast(input, value) && lowest <= value &&
                        value <= highest;  // false for NaN
            if constexpr (std::is_integral_v<T>) {
                // For --threads, 0x10 converts to 16 and lies within 1 to 256, yet is refused here
                // for its x.
                good = good && isDecimal(input);
            }
            if (good) {
                // CLI11 reads an empty string as accepted and other text as the complaint.
                return std::string();
            }
            // For a floating type std::to_string writes six decimals: --gain 70 is told it is not
            // in range -60.000000 to 60.000000.
            return "Value " + input + " not in range " + std::to_string(lowest) + " to " +
                   std::to_string(highest);
        },
        description.str());
}

// Registers one option for a field of type T, the branches being picked at compile time. CLI11
// keeps the reference and writes through it while parsing, so value must stay in place until then.
template <typename T>
CLI::Option* addField(CLI::App& app, const OptionRow& row, T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        // A flag's row has its valueText and check left unused.
        return app.add_flag(row.name, value, row.help);
    } else {
        CLI::Option* option = app.add_option(row.name, value, row.help)->type_name(row.valueText);
        if constexpr (std::is_arithmetic_v<T>) {
            if (const Range* range = std::get_if<Range>(&row.check)) {
                option->check(
                    boundsCheck(static_cast<T>(range->lowest), static_cast<T>(range->highest)));
            }
        }
        if constexpr (std::is_same_v<T, std::string>) {
            if (const OneOf* oneOf = std::get_if<OneOf>(&row.check)) {
                option->check(CLI::IsMember(
                    std::vector<std::string>(oneOf->words.begin(), oneOf->words.end())));
            }
            if (std::holds_alternative<NotEmpty>(row.check)) {
                // The empty description keeps this check out of the option's --help text.
                option->check(CLI::Validator(
                    [](const std::string& input) {
                        return input.empty() ? std::string("an empty folder name") : std::string();
                    },
                    ""));
            }
        }
        return option;
    }
}

void addOption(CLI::App& app, CommandLine& options, const OptionRow& row) {
    // std::visit calls the lambda with the member pointer's real type, so options.*field is a
    // bool, int, double or string and selects the matching addField().
    CLI::Option* option =
        std::visit([&](auto field) { return addField(app, row, options.*field); }, row.field);
    if (row.showDefault) {
        // Takes the text from the field's present value, so --help shows what CommandLine's
        // initialisers say, 22050 for --rate. It has to happen before parsing changes the field.
        option->capture_default_str();
    }
    if (row.needs != nullptr) {
        option->needs(row.needs);
    }
    // Groups appear in --help in the order their first option was added, so moving rows can move
    // headings.
    option->group(row.group);
}

// What the option table cannot say: the pitch must be one the sample rate can carry, JSON is
// for headless runs (the skimmer's always are), and rates above 384 kHz are for I/Q alone.
std::optional<std::string> crossCheck(const CommandLine& options) {
    // Without --pitch the value is 0 and passes. At --rate 8000 a pitch of 3999 passes and 4000 is
    // refused, since twice that equals the rate. The checks stop at the first conflict, so one
    // complaint is reported at a time.
    if (options.automatic && options.pitchHz * 2 >= options.rateHz) {
        return "--pitch must stay below half the sample rate (" +
               std::to_string(options.rateHz / 2) + " Hz)";
    }
    if (options.format == "json" && !options.headless && !options.skim) {
        return "--format json needs --headless";
    }
    // Testing --iq alone is enough, as it already requires --skim.
    if (options.rateHz > kHighestAudioRateHz && !options.iq) {
        return "--rate: Value " + std::to_string(options.rateHz) +
               " not in range 1000 to 384000 (higher rates are for --skim --iq)";
    }
    if (options.iq && options.lowerSideband) {
        return "--lsb has no meaning with --iq: signals lie on both sides of the centre";
    }
    return std::nullopt;
}

}  // namespace

ParsedCommandLine parseCommandLine(std::span<const char* const> argv) {
    // Declared before the parser, which holds references into its options for as long as it lives.
    ParsedCommandLine parsed;
    CLI::App app{kDescription};
    app.footer(kFooter);
    for (const OptionRow& row : kOptions) {
        addOption(app, parsed.options, row);
    }
    // Outside the table because its value may be left out: a bare --realtime takes the default
    // text and sets 1, --realtime 2 sets 2, and without the option the field stays 0. It follows
    // the table because needs() must find --skim already registered.
    app.add_option("--realtime", parsed.options.realtime,
                   "With --skim, play the file at its own speed as a live receiver would, or X "
                   "times as fast")
        ->expected(0, 1)
        ->default_str("1")
        ->type_name("[X]")
        ->check(boundsCheck(0.01, 1000.0))
        ->needs("--skim")
        ->group(kSkimmer);
    // For the tests: shorter limits than a real server's, not shown in --help.
    app.add_option("--login-timeout", parsed.options.loginTimeoutS)
        ->check(boundsCheck(0.1, 3600.0))
        ->group("");
    // The type of the bounds picks the type of the check: integers here, so the size must be plain
    // digits, from 256 bytes to 67108864.
    app.add_option("--client-queue", parsed.options.clientQueueBytes)
        ->check(boundsCheck(256, 1 << 26))
        ->group("");
    // Made again after the table, so that they close --help in a group of their own.
    app.set_help_flag("-h,--help", "Print this help message and exit")->group("Information");
    app.set_version_flag("--version", std::string("keldora ") + KELDORA_VERSION)
        ->group("Information");
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError& e) {
        std::ostringstream out;
        std::ostringstream error;
        // CLI11 reports --help and --version by exception too. app.exit() gives them status 0 and
        // writes their text to the first stream; other outcomes become kUsageError, whatever
        // CLI11's own code, with their text in the second. The string streams keep the parser from
        // printing.
        parsed.exitStatus = app.exit(e, out, error) == 0 ? 0 : kUsageError;
        parsed.out = out.str();
        parsed.error = error.str();
        return parsed;
    }
    // A typed --rate 22050 leaves the same value as the default, so only the count tells them
    // apart.
    parsed.options.rateGiven = app.count("--rate") > 0;
    // Runs only after a successful parse, when the fields have their final values. On a conflict
    // the options stay filled in, so a caller must look at exitStatus before using them.
    if (const std::optional<std::string> problem = crossCheck(parsed.options)) {
        parsed.exitStatus = kUsageError;
        parsed.error = "keldora: " + *problem + "\n";
    }
    return parsed;
}

}  // namespace keldora
