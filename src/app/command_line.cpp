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
    double lowest;
    double highest;
};
// The only words a text may be.
struct OneOf {
    std::span<const std::string_view> words;
};
using Check = std::variant<std::monostate, Range, OneOf>;

// One option: its name, the text that stands for its value in --help ("" for a flag), its
// help line, the field it sets, the check on its value, the option it cannot come without,
// and whether --help shows the field's default.
struct OptionRow {
    const char* name;
    const char* valueText;
    const char* help;
    Field field;
    Check check = {};
    const char* needs = nullptr;
    bool showDefault = false;
};

constexpr std::string_view kLayouts[] = {"us", "it"};
constexpr std::string_view kColourDepths[] = {"24bit", "truecolor", "256"};

// In the order of --help.
constexpr OptionRow kOptions[] = {
    {"--input", "TEXT",
     "Audio file, '-' for raw unsigned 8-bit samples on standard input, 'demo' for the built-in "
     "signal, or device:NAME (default: the default audio input)",
     &CommandLine::input},
    {"--headless", "", "No screen and no keys: decoded text on standard output",
     &CommandLine::headless},
    {"--rate", "INT", "Decoder sample rate in Hz", &CommandLine::rateHz, Range{1000, 384000},
     nullptr, true},
    {"--fast", "", "With the screen, decode a file as fast as possible", &CommandLine::fast},
    {"--layout", "TEXT", "Keyboard layout: us or it (default: from the locale)",
     &CommandLine::layout, OneOf{kLayouts}},
    {"--colours", "TEXT", "Terminal colours: 24bit or 256 (default: COLORTERM)",
     &CommandLine::colours, OneOf{kColourDepths}},
    {"--auto", "", "Find the tone, set its level and follow the sender's speed before decoding",
     &CommandLine::automatic},
    {"--pitch", "FLOAT", "With --auto, the tone's pitch in Hz instead of finding it",
     &CommandLine::pitchHz, Range{100, 5000}, "--auto"},
    {"--list-devices", "", "List the audio capture devices and exit", &CommandLine::listDevices},
    {"--gain", "FLOAT", "Input gain in dB for live capture", &CommandLine::gainDb, Range{-60, 60}},
};

template <typename T>
CLI::Option* addField(CLI::App& app, const OptionRow& row, T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        return app.add_flag(row.name, value, row.help);
    } else {
        CLI::Option* option = app.add_option(row.name, value, row.help)->type_name(row.valueText);
        if constexpr (std::is_arithmetic_v<T>) {
            if (const Range* range = std::get_if<Range>(&row.check)) {
                option->check(
                    CLI::Range(static_cast<T>(range->lowest), static_cast<T>(range->highest)));
            }
        }
        if constexpr (std::is_same_v<T, std::string>) {
            if (const OneOf* oneOf = std::get_if<OneOf>(&row.check)) {
                option->check(CLI::IsMember(
                    std::vector<std::string>(oneOf->words.begin(), oneOf->words.end())));
            }
        }
        return option;
    }
}

void addOption(CLI::App& app, CommandLine& options, const OptionRow& row) {
    CLI::Option* option =
        std::visit([&](auto field) { return addField(app, row, options.*field); }, row.field);
    if (row.showDefault) {
        option->capture_default_str();
    }
    if (row.needs != nullptr) {
        option->needs(row.needs);
    }
}

// What the option table cannot say: the pitch must be one the sample rate can carry.
std::optional<std::string> crossCheck(const CommandLine& options) {
    if (options.automatic && options.pitchHz * 2 >= options.rateHz) {
        return "--pitch must stay below half the sample rate (" +
               std::to_string(options.rateHz / 2) + " Hz)";
    }
    return std::nullopt;
}

}  // namespace

ParsedCommandLine parseCommandLine(std::span<const char* const> argv) {
    ParsedCommandLine parsed;
    CLI::App app{"keldora: a live Morse code (CW) reception decoder"};
    app.set_version_flag("--version", std::string("keldora ") + KELDORA_VERSION);
    for (const OptionRow& row : kOptions) {
        addOption(app, parsed.options, row);
    }
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError& e) {
        std::ostringstream out;
        std::ostringstream error;
        parsed.exitStatus = app.exit(e, out, error) == 0 ? 0 : kUsageError;
        parsed.out = out.str();
        parsed.error = error.str();
        return parsed;
    }
    if (const std::optional<std::string> problem = crossCheck(parsed.options)) {
        parsed.exitStatus = kUsageError;
        parsed.error = "keldora: " + *problem + "\n";
    }
    return parsed;
}

}  // namespace keldora
