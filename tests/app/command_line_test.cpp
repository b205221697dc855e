// The command line: its defaults, the field each option sets, and the exact words of --help,
// --version and each complaint about a bad command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/command_line.h"

namespace keldora {
namespace {

ParsedCommandLine parse(std::vector<const char*> args) {
    args.insert(args.begin(), "keldora");
    return parseCommandLine(args);
}

TEST(CommandLine, NoOptionsRunWithTheDefaults) {
    const ParsedCommandLine parsed = parse({});
    EXPECT_FALSE(parsed.exitStatus);
    EXPECT_EQ(parsed.out, "");
    EXPECT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.options, CommandLine{});
    EXPECT_EQ(parsed.options.input, "");
    EXPECT_EQ(parsed.options.rateHz, 22050);
    EXPECT_EQ(parsed.options.pitchHz, 0.0);
    EXPECT_EQ(parsed.options.gainDb, 0.0);
}

TEST(CommandLine, EachOptionSetsItsField) {
    struct Case {
        const char* name;
        std::vector<const char*> args;
        void (*expect)(CommandLine&);  // the defaults' changes
    };
    const Case cases[] = {
        {"a file", {"--input", "cq.wav"}, [](CommandLine& o) { o.input = "cq.wav"; }},
        {"a device, joined by =",
         {"--input=device:hw:1"},
         [](CommandLine& o) { o.input = "device:hw:1"; }},
        {"headless", {"--headless"}, [](CommandLine& o) { o.headless = true; }},
        {"a flag set false", {"--headless=no"}, [](CommandLine& o) { o.headless = false; }},
        {"the lowest rate", {"--rate", "1000"}, [](CommandLine& o) { o.rateHz = 1000; }},
        {"the highest rate", {"--rate", "384000"}, [](CommandLine& o) { o.rateHz = 384000; }},
        {"fast", {"--fast"}, [](CommandLine& o) { o.fast = true; }},
        {"Italian keys", {"--layout", "it"}, [](CommandLine& o) { o.layout = "it"; }},
        {"US keys", {"--layout", "us"}, [](CommandLine& o) { o.layout = "us"; }},
        {"24-bit colour", {"--colours", "24bit"}, [](CommandLine& o) { o.colours = "24bit"; }},
        {"true colour",
         {"--colours", "truecolor"},
         [](CommandLine& o) { o.colours = "truecolor"; }},
        {"256 colours", {"--colours", "256"}, [](CommandLine& o) { o.colours = "256"; }},
        {"list devices", {"--list-devices"}, [](CommandLine& o) { o.listDevices = true; }},
        {"gain", {"--gain", "-12.5"}, [](CommandLine& o) { o.gainDb = -12.5; }},
        {"the highest gain", {"--gain", "60"}, [](CommandLine& o) { o.gainDb = 60.0; }},
        {"automatic", {"--auto"}, [](CommandLine& o) { o.automatic = true; }},
        {"automatic with a pitch",
         {"--auto", "--pitch", "612.5"},
         [](CommandLine& o) {
             o.automatic = true;
             o.pitchHz = 612.5;
         }},
        {"a pitch just below half the rate",
         {"--rate", "8000", "--auto", "--pitch", "3999"},
         [](CommandLine& o) {
             o.rateHz = 8000;
             o.automatic = true;
             o.pitchHz = 3999.0;
         }},
        {"a pitch with --auto=0 is not checked against the rate",
         {"--rate", "8000", "--auto=0", "--pitch", "5000"},
         [](CommandLine& o) {
             o.rateHz = 8000;
             o.pitchHz = 5000.0;
         }},
        {"all at once",
         {"--headless", "--input", "-", "--rate", "48000", "--fast", "--layout", "it", "--colours",
          "256", "--auto", "--pitch", "700", "--gain", "6", "--list-devices"},
         [](CommandLine& o) {
             o.input = "-";
             o.headless = true;
             o.rateHz = 48000;
             o.fast = true;
             o.layout = "it";
             o.colours = "256";
             o.automatic = true;
             o.pitchHz = 700.0;
             o.gainDb = 6.0;
             o.listDevices = true;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ParsedCommandLine parsed = parse(c.args);
        EXPECT_FALSE(parsed.exitStatus);
        EXPECT_EQ(parsed.error, "");
        CommandLine expected;
        c.expect(expected);
        EXPECT_EQ(parsed.options, expected);
    }
}

TEST(CommandLine, ABadCommandLineEndsWithItsMessageOnStandardError) {
    struct Case {
        std::vector<const char*> args;
        const char* error;
    };
    const Case cases[] = {
        {{"--bogus"}, "The following argument was not expected: --bogus\n"},
        {{"--headless", "cq.wav"}, "The following argument was not expected: cq.wav\n"},
        {{"--rat", "8000"}, "The following arguments were not expected: 8000 --rat\n"},
        {{"--rate", "999"}, "--rate: Value 999 not in range 1000 to 384000\n"},
        {{"--rate", "384001"}, "--rate: Value 384001 not in range 1000 to 384000\n"},
        {{"--rate", "8000.5"}, "--rate: Value 8000.5 not in range 1000 to 384000\n"},
        {{"--rate", "fast"}, "--rate: Value fast not in range 1000 to 384000\n"},
        {{"--rate"}, "--rate: 1 required INT:INT in [1000 - 384000] missing\n"},
        {{"--rate", "8000", "--rate", "9000"}, "--rate: At Most 1 required but received 2\n"},
        {{"--input"}, "--input: 1 required TEXT missing\n"},
        {{"--layout", "fr"}, "--layout: fr not in {us,it}\n"},
        {{"--layout", "US"}, "--layout: US not in {us,it}\n"},
        {{"--colours", "16"}, "--colours: 16 not in {24bit,truecolor,256}\n"},
        {{"--headless=maybe"}, "Could not convert: --headless = maybe\n"},
        {{"--pitch", "440"}, "--pitch requires --auto\n"},
        {{"--auto", "--pitch", "99"}, "--pitch: Value 99 not in range 100.000000 to 5000.000000\n"},
        {{"--auto", "--pitch", "5001"},
         "--pitch: Value 5001 not in range 100.000000 to 5000.000000\n"},
        {{"--gain", "-61"}, "--gain: Value -61 not in range -60.000000 to 60.000000\n"},
        {{"--gain", "loud"}, "--gain: Value loud not in range -60.000000 to 60.000000\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        const ParsedCommandLine parsed = parse(c.args);
        EXPECT_EQ(parsed.exitStatus, kUsageError);
        EXPECT_EQ(parsed.out, "");
        EXPECT_EQ(parsed.error, std::string(c.error) + "Run with --help for more information.\n");
    }
}

TEST(CommandLine, APitchTheRateCannotCarryIsRefusedAfterTheOptionsParse) {
    const std::vector<const char*> args[] = {
        {"--auto", "--pitch", "4000", "--rate", "8000"},
        {"--auto", "--pitch", "5000", "--rate", "8000", "--list-devices"},
    };
    for (const std::vector<const char*>& a : args) {
        const ParsedCommandLine parsed = parse(a);
        EXPECT_EQ(parsed.exitStatus, kUsageError);
        EXPECT_EQ(parsed.out, "");
        EXPECT_EQ(parsed.error,
                  "keldora: --pitch must stay below half the sample rate (4000 Hz)\n");
    }
}

TEST(CommandLine, VersionAndHelpEndAtOnceOnStandardOutput) {
    const ParsedCommandLine version = parse({"--version"});
    EXPECT_EQ(version.exitStatus, 0);
    EXPECT_EQ(version.out, "keldora " KELDORA_VERSION "\n");
    EXPECT_EQ(version.error, "");

    const char* const help = R"help(keldora: a live Morse code (CW) reception decoder
Usage: keldora [OPTIONS]

Options:
  -h,--help                   Print this help message and exit
  --version                   Display program version information and exit
  --input TEXT                Audio file, '-' for raw unsigned 8-bit samples on standard input, 'demo' for the built-in signal, or device:NAME (default: the default audio input)
  --headless                  No screen and no keys: decoded text on standard output
  --rate INT:INT in [1000 - 384000]=22050
                              Decoder sample rate in Hz
  --fast                      With the screen, decode a file as fast as possible
  --layout TEXT:{us,it}       Keyboard layout: us or it (default: from the locale)
  --colours TEXT:{24bit,truecolor,256}
                              Terminal colours: 24bit or 256 (default: COLORTERM)
  --auto                      Find the tone, set its level and follow the sender's speed before decoding
  --pitch FLOAT:FLOAT in [100 - 5000] Needs: --auto
                              With --auto, the tone's pitch in Hz instead of finding it
  --list-devices              List the audio capture devices and exit
  --gain FLOAT:FLOAT in [-60 - 60]
                              Input gain in dB for live capture

)help";
    for (const char* flag : {"--help", "-h"}) {
        SCOPED_TRACE(flag);
        const ParsedCommandLine parsed = parse({"--headless", flag, "--rate", "8000"});
        EXPECT_EQ(parsed.exitStatus, 0);
        EXPECT_EQ(parsed.out, help);
        EXPECT_EQ(parsed.error, "");
    }
}

}  // namespace
}  // namespace keldora
