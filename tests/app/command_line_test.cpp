// The command line: its defaults, the field each option sets, and the exact words of --help,
// --version and each complaint about a bad command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/command_line.h"

namespace keldora {
namespace {

// Each test gives parse() an argument list without a program name and checks the ParsedCommandLine
// that comes back. A usable command line leaves exitStatus false and error empty, with the result
// in options. A refused one carries kUsageError and its text in error, while --version and --help
// end with status 0 and their text in out. Refusals come in two kinds: complaints about single
// options, which close with a hint to run --help, and checks on combined values once the options
// have parsed, which begin with "keldora: " and have no hint. Most tests loop over a table of
// cases, so a new option usually means new rows and a change to the pinned help text.
ParsedCommandLine parse(std::vector<const char*> args) {
    // The vector is taken by value, so this insertion changes only the local copy and the case
    // tables stay as written. The name must come first because the parser is handed a list laid
    // out like argv; parse({}) therefore passes one element, not an empty list.
    args.insert(args.begin(), "keldora");
    return parseCommandLine(args);
}

TEST(CommandLine, NoOptionsRunWithTheDefaults) {
    const ParsedCommandLine parsed = parse({});
    EXPECT_FALSE(parsed.exitStatus);
    EXPECT_EQ(parsed.out, "");
    EXPECT_EQ(parsed.error, "");
    // This compares the result with a default-built CommandLine, so it would still pass if a
    // default were changed in the struct itself. The literal checks below pin the values that
    // matter to a user.
    EXPECT_EQ(parsed.options, CommandLine{});
    EXPECT_EQ(parsed.options.input, "");
    // The same number stands in the help text below as the default of --rate, so a new default has
    // to be changed in both places.
    EXPECT_EQ(parsed.options.rateHz, 22050);
    // Zero lies outside the 100 to 5000 that --pitch accepts, so it cannot be mistaken for a pitch
    // the user gave.
    EXPECT_EQ(parsed.options.pitchHz, 0.0);
    EXPECT_EQ(parsed.options.gainDb, 0.0);
}

// For each row the test starts from the defaults, applies the row's changes and compares the whole
// struct with the parsed options. An option that sets its own field but also disturbs another one
// therefore fails, as does a row that forgets a side effect such as rateGiven.
TEST(CommandLine, EachOptionSetsItsField) {
    struct Case {
        const char* name;
        std::vector<const char*> args;
        // A plain function pointer is enough because the lambdas capture nothing; one with a
        // capture would not convert and the table would not compile. A row whose option only
        // restates a default has an empty body, as with --format text.
        void (*expect)(CommandLine&);  // the defaults' changes
    };
    // Rows at the edge of a range pair with rows just beyond it in the tests of bad command lines:
    // rate 1000 here and 999 there, window 99999 here and 100000 there. Move both when a limit
    // moves.
    const Case cases[] = {
        {"a file", {"--input", "cq.wav"}, [](CommandLine& o) { o.input = "cq.wav"; }},
        {"a device, joined by =",
         {"--input=device:hw:1"},
         [](CommandLine& o) { o.input = "device:hw:1"; }},
        {"headless", {"--headless"}, [](CommandLine& o) { o.headless = true; }},
        {"a flag set false", {"--headless=no"}, [](CommandLine& o) { o.headless = false; }},
        {"the lowest rate",
         {"--rate", "1000"},
         [](CommandLine& o) {
             o.rateHz = 1000;
             // The flag records that --rate was on the command line, which rateHz alone cannot
             // tell: --rate 22050 would leave it equal to the default.
             o.rateGiven = true;
         }},
        {"the highest rate",
         {"--rate", "384000"},
         [](CommandLine& o) {
             // This is the highest rate without --skim and --iq together; 384001 passes the
             // option's own range but is refused by a later check.
             o.rateHz = 384000;
             o.rateGiven = true;
         }},
        {"fast", {"--fast"}, [](CommandLine& o) { o.fast = true; }},
        {"JSON lines, headless",
         {"--headless", "--format", "json"},
         [](CommandLine& o) {
             o.headless = true;
             // JSON output is accepted only together with --headless, so the row has to give both
             // options.
             o.format = "json";
         }},
        {"text, the default, with the screen", {"--format", "text"}, [](CommandLine&) {}},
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
             // Fractions such as 612.5 have an exact binary form, so comparing the structs with
             // plain equality is sound here. A value like 612.3 would also rely on both sides
             // being rounded alike.
             o.pitchHz = 612.5;
         }},
        {"automatic with a pitch held",
         {"--auto", "--pitch", "700", "--pitch-lock"},
         [](CommandLine& o) {
             o.automatic = true;
             o.pitchHz = 700.0;
             // The options form a chain: --pitch-lock needs --pitch, which in turn needs --auto.
             // Leaving out either link gives a complaint instead of options.
             o.pitchLock = true;
         }},
        {"a pitch just below half the rate",
         {"--rate", "8000", "--auto", "--pitch", "3999"},
         [](CommandLine& o) {
             o.rateHz = 8000;
             o.rateGiven = true;
             o.automatic = true;
             // Half of 8000 is 4000 and the pitch must stay below it, so 3999 is accepted while
             // 4000 is refused in a later test.
             o.pitchHz = 3999.0;
         }},
        {"a pitch with --auto=0 is not checked against the rate",
         {"--rate", "8000", "--auto=0", "--pitch", "5000"},
         [](CommandLine& o) {
             o.rateHz = 8000;
             o.rateGiven = true;
             // Writing --auto=0 satisfies the rule that --pitch needs --auto, yet leaves automatic
             // false, which is why no change to it is listed. The limit of half the rate applies
             // only when automatic is on, so 5000 is kept although half of 8000 is 4000.
             o.pitchHz = 5000.0;
         }},
        {"settings for the run",
         {"--time-base", "1", "--letter-pause", "99", "--word-spacing", "1", "--flag-meter", "off"},
         [](CommandLine& o) {
             // The three numbers sit on limits: 1 is the lowest window and word spacing, and 99
             // the highest letter pause. Zero and 100 are refused further down.
             o.timeBase = 1;
             o.letterPause = 99;
             o.wordSpacing = 1;
             // The word is stored as typed, on or off, not turned into a boolean.
             o.flagMeter = "off";
         }},
        {"the longest window",
         {"--time-base", "99999"},
         [](CommandLine& o) { o.timeBase = 99999; }},
        {"the flag meter on", {"--flag-meter", "on"}, [](CommandLine& o) { o.flagMeter = "on"; }},
        {"another folder", {"--dir", "../radio"}, [](CommandLine& o) { o.folder = "../radio"; }},
        {"a folder to set up",
         {"--init", "/srv/radio"},
         [](CommandLine& o) { o.initFolder = "/srv/radio"; }},
        {"the skimmer with its options",
         {"--skim", "--input", "band.wav", "--freq", "14000.5", "--lsb", "--spotter", "IK2XYZ",
          "--text"},
         [](CommandLine& o) {
             o.skim = true;
             o.input = "band.wav";
             o.dialKhz = 14000.5;
             // --lsb is accepted here because the input is ordinary audio; together with --iq it
             // is refused after parsing.
             o.lowerSideband = true;
             o.spotter = "IK2XYZ";
             o.skimText = true;
         }},
        {"raw I/Q at an RTL-SDR's rate",
         {"--skim", "--input", "-", "--iq", "--swap-iq", "--rate", "2400000", "--sample-format",
          "s16"},
         [](CommandLine& o) {
             o.skim = true;
             // A lone dash after --input is taken as its value, not as the start of another
             // option.
             o.input = "-";
             o.iq = true;
             o.swapIq = true;
             // This is the top of the range for --rate and passes only because --skim and --iq are
             // both present. With --skim alone the limit stays at 384000.
             o.rateHz = 2400000;
             o.rateGiven = true;
             o.sampleFormat = "s16";
         }},
        {"the skimmer on eight threads",
         {"--skim", "--threads", "8"},
         [](CommandLine& o) {
             o.skim = true;
             o.threads = 8;
         }},
        {"the spot server",
         {"--skim", "--telnet", "7300", "--listen", "0.0.0.0", "--max-clients", "5", "--realtime"},
         [](CommandLine& o) {
             o.skim = true;
             o.telnetPort = 7300;
             o.listenAddress = "0.0.0.0";
             // --listen and --max-clients both need --telnet, which needs --skim, so the row gives
             // the whole chain.
             o.maxClients = 5;
             // --realtime may stand without a value and then means 1, the file's own speed. The
             // next row gives it a number.
             o.realtime = 1.0;
         }},
        {"a file eight times as fast, a free port",
         {"--skim", "--realtime", "8", "--telnet", "0"},
         [](CommandLine& o) {
             o.skim = true;
             o.realtime = 8.0;
             // Port 0 is a valid request for any free port, so code that reads this field must not
             // take 0 to mean that no server was asked for.
             o.telnetPort = 0;
         }},
        {"the tests' short limits",
         {"--skim", "--telnet", "0", "--login-timeout", "0.5", "--client-queue", "1024"},
         [](CommandLine& o) {
             o.skim = true;
             o.telnetPort = 0;
             // --login-timeout and --client-queue are accepted by the parser but do not appear in
             // the help text pinned below.
             o.loginTimeoutS = 0.5;
             o.clientQueueBytes = 1024;
         }},
        {"all at once",
         {"--headless", "--input", "-", "--rate", "48000", "--fast", "--layout", "it", "--colours",
          "256", "--auto", "--pitch", "700", "--gain", "6", "--list-devices"},
         [](CommandLine& o) {
             o.input = "-";
             o.headless = true;
             o.rateHz = 48000;
             o.rateGiven = true;
             o.fast = true;
             o.layout = "it";
             o.colours = "256";
             o.automatic = true;
             o.pitchHz = 700.0;
             o.gainDb = 6.0;
             // --list-devices only sets a field: the other options are still parsed and exitStatus
             // stays false, unlike --help and --version, which end at once.
             o.listDevices = true;
         }},
    };
    for (const Case& c : cases) {
        // The expectations below do not stop the loop when they fail, so the trace is what tells
        // which row a failure belongs to.
        SCOPED_TRACE(c.name);
        const ParsedCommandLine parsed = parse(c.args);
        EXPECT_FALSE(parsed.exitStatus);
        EXPECT_EQ(parsed.error, "");
        // A fresh default is built for each row, so one row's changes cannot leak into the next.
        CommandLine expected;
        c.expect(expected);
        EXPECT_EQ(parsed.options, expected);
    }
}

// These refusals come from the checks on single options: unknown names, missing or repeated
// values, values out of range or not in a list, and an option whose needed partner is absent.
// Names are not completed, so --rat is unknown rather than short for --rate, and list values are
// matched by case, so US fails where us passes.
TEST(CommandLine, ABadCommandLineEndsWithItsMessageOnStandardError) {
    struct Case {
        std::vector<const char*> args;
        const char* error;
    };
    // Whole numbers must be plain decimal digits. The rows 0x5622, 0b101011000100010, 0o53042 and
    // 2205e1 all equal 22050, which is in range, yet each is refused for its spelling; the range
    // message is used for them too. The nan rows matter because a NaN compares false with both
    // limits, so a test written as below the low or above the high end would let it through.
    const Case cases[] = {
        {{"--bogus"}, "The following argument was not expected: --bogus\n"},
        {{"--headless", "cq.wav"}, "The following argument was not expected: cq.wav\n"},
        {{"--rat", "8000"}, "The following arguments were not expected: 8000 --rat\n"},
        {{"--rate", "999"}, "--rate: Value 999 not in range 1000 to 2400000\n"},
        {{"--rate", "2400001", "--skim", "--iq"},
         "--rate: Value 2400001 not in range 1000 to 2400000\n"},
        {{"--iq"}, "--iq requires --skim\n"},
        {{"--skim", "--threads", "0"}, "--threads: Value 0 not in range 1 to 256\n"},
        {{"--skim", "--swap-iq"}, "--swap-iq requires --iq\n"},

        {{"--rate", "8000.5"}, "--rate: Value 8000.5 not in range 1000 to 2400000\n"},
        {{"--rate", "fast"}, "--rate: Value fast not in range 1000 to 2400000\n"},
        {{"--rate"}, "--rate: 1 required INT:INT in [1000 - 2400000] missing\n"},
        {{"--rate", "8000", "--rate", "9000"}, "--rate: At Most 1 required but received 2\n"},
        {{"--input"}, "--input: 1 required TEXT missing\n"},
        {{"--layout", "fr"}, "--layout: fr not in {us,it}\n"},
        {{"--layout", "US"}, "--layout: US not in {us,it}\n"},
        {{"--colours", "16"}, "--colours: 16 not in {24bit,truecolor,256}\n"},
        {{"--headless", "--format", "JSON"}, "--format: JSON not in {text,json}\n"},
        {{"--headless=maybe"}, "Could not convert: --headless = maybe\n"},
        {{"--pitch", "440"}, "--pitch requires --auto\n"},
        {{"--auto", "--pitch-lock"}, "--pitch-lock requires --pitch\n"},
        {{"--auto", "--pitch", "99"}, "--pitch: Value 99 not in range 100.000000 to 5000.000000\n"},
        {{"--auto", "--pitch", "5001"},
         "--pitch: Value 5001 not in range 100.000000 to 5000.000000\n"},
        {{"--gain", "-61"}, "--gain: Value -61 not in range -60.000000 to 60.000000\n"},
        {{"--gain", "loud"}, "--gain: Value loud not in range -60.000000 to 60.000000\n"},
        {{"--gain", "nan"}, "--gain: Value nan not in range -60.000000 to 60.000000\n"},
        {{"--gain", "-NaN"}, "--gain: Value -NaN not in range -60.000000 to 60.000000\n"},
        {{"--gain", "inf"}, "--gain: Value inf not in range -60.000000 to 60.000000\n"},
        {{"--auto", "--pitch", "nan"},
         "--pitch: Value nan not in range 100.000000 to 5000.000000\n"},
        {{"--rate", "0x5622"}, "--rate: Value 0x5622 not in range 1000 to 2400000\n"},
        {{"--rate", "0b101011000100010"},
         "--rate: Value 0b101011000100010 not in range 1000 to 2400000\n"},
        {{"--rate", "0o53042"}, "--rate: Value 0o53042 not in range 1000 to 2400000\n"},
        {{"--rate", "2205e1"}, "--rate: Value 2205e1 not in range 1000 to 2400000\n"},
        {{"--rate", "22_050"}, "--rate: Value 22_050 not in range 1000 to 2400000\n"},
        {{"--rate", "22'050"}, "--rate: Value 22'050 not in range 1000 to 2400000\n"},
        {{"--rate", "+22050"}, "--rate: Value +22050 not in range 1000 to 2400000\n"},
        {{"--rate", " 22050"}, "--rate: Value  22050 not in range 1000 to 2400000\n"},
        {{"--time-base", "0"}, "--time-base: Value 0 not in range 1 to 99999\n"},
        {{"--time-base", "100000"}, "--time-base: Value 100000 not in range 1 to 99999\n"},
        {{"--time-base", "-20"}, "--time-base: Value -20 not in range 1 to 99999\n"},
        {{"--letter-pause", "100"}, "--letter-pause: Value 100 not in range 1 to 99\n"},
        {{"--word-spacing", "0"}, "--word-spacing: Value 0 not in range 1 to 99\n"},
        {{"--flag-meter", "yes"}, "--flag-meter: yes not in {on,off}\n"},
        {{"--dir"}, "--dir: 1 required DIR missing\n"},
        {{"--dir", ""}, "--dir: an empty folder name\n"},
        {{"--init", ""}, "--init: an empty folder name\n"},
        {{"--lsb"}, "--lsb requires --skim\n"},
        {{"--text"}, "--text requires --skim\n"},
        {{"--freq", "14000"}, "--freq requires --skim\n"},
        {{"--skim", "--freq", "-1"}, "--freq: Value -1 not in range 0.000000 to 999999.000000\n"},
        {{"--telnet", "7300"}, "--telnet requires --skim\n"},
        {{"--skim", "--telnet", "65536"}, "--telnet: Value 65536 not in range 0 to 65535\n"},
        {{"--skim", "--listen", "::1"}, "--listen requires --telnet\n"},
        {{"--skim", "--max-clients", "5"}, "--max-clients requires --telnet\n"},
        {{"--skim", "--telnet", "0", "--max-clients", "0"},
         "--max-clients: Value 0 not in range 1 to 10000\n"},
        {{"--realtime"}, "--realtime requires --skim\n"},
        {{"--skim", "--realtime", "0"},
         "--realtime: Value 0 not in range 0.010000 to 1000.000000\n"},
    };
    for (const Case& c : cases) {
        // These rows have no name, so the expected message identifies the row in a failure.
        SCOPED_TRACE(c.error);
        const ParsedCommandLine parsed = parse(c.args);
        EXPECT_EQ(parsed.exitStatus, kUsageError);
        // Nothing may reach standard output on a refusal, since headless runs send decoded text
        // there and a reader of it would take the complaint for data.
        EXPECT_EQ(parsed.out, "");
        // The table holds only the part that differs; the common hint is added here. Each message
        // ends with its own newline, so the hint stands on a second line. For --iq alone the full
        // text is "--iq requires --skim" and then the hint.
        EXPECT_EQ(parsed.error, std::string(c.error) + "Run with --help for more information.\n");
    }
}

// Here json is a valid word for --format, so the option itself parses. The refusal comes from the
// combination, which is why the message starts with the program's name and lacks the hint about
// --help.
TEST(CommandLine, JsonLinesWithoutHeadlessAreRefused) {
    const ParsedCommandLine parsed = parse({"--format", "json", "--input", "cq.wav"});
    EXPECT_EQ(parsed.exitStatus, kUsageError);
    EXPECT_EQ(parsed.out, "");
    EXPECT_EQ(parsed.error, "keldora: --format json needs --headless\n");
}

TEST(CommandLine, APitchTheRateCannotCarryIsRefusedAfterTheOptionsParse) {
    // The pitch stands before the rate on purpose of order: the check must use the final rate.
    // Against the default of 22050, whose half is 11025, both pitches would pass. The first row
    // sits exactly on the limit of 4000, which is already too high, and the second shows that
    // --list-devices does not skip the check.
    const std::vector<const char*> args[] = {
        {"--auto", "--pitch", "4000", "--rate", "8000"},
        {"--auto", "--pitch", "5000", "--rate", "8000", "--list-devices"},
    };
    for (const std::vector<const char*>& a : args) {
        const ParsedCommandLine parsed = parse(a);
        EXPECT_EQ(parsed.exitStatus, kUsageError);
        EXPECT_EQ(parsed.out, "");
        // The 4000 in the message is half the rate, not the pitch, so the row with a pitch of 5000
        // expects the same text.
        EXPECT_EQ(parsed.error,
                  "keldora: --pitch must stay below half the sample rate (4000 Hz)\n");
    }
}

// A rate goes through two limits. The option's own range reaches 2400000, so these rates pass it;
// a second check then lowers the limit to 384000 unless --skim and --iq are both given. It cannot
// run while options are still being read, because --iq may come after --rate.
TEST(CommandLine, RatesAboveAudioAndLsbWithIqAreRefusedAfterTheOptionsParse) {
    struct Case {
        std::vector<const char*> args;
        const char* error;
    };
    // The first row is one above the audio limit, and the second shows that --skim without --iq
    // does not raise it. The third has its partners in place and fails only because --lsb and --iq
    // exclude each other.
    const Case cases[] = {
        {{"--rate", "384001"},
         "keldora: --rate: Value 384001 not in range 1000 to 384000 (higher rates are for --skim "
         "--iq)\n"},
        {{"--skim", "--rate", "2400000"},
         "keldora: --rate: Value 2400000 not in range 1000 to 384000 (higher rates are for --skim "
         "--iq)\n"},
        {{"--skim", "--iq", "--lsb"},
         "keldora: --lsb has no meaning with --iq: signals lie on both sides of the centre\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        const ParsedCommandLine parsed = parse(c.args);
        EXPECT_EQ(parsed.exitStatus, kUsageError);
        EXPECT_EQ(parsed.out, "");
        // The messages are compared whole, with no hint added, unlike the table of single-option
        // complaints above.
        EXPECT_EQ(parsed.error, c.error);
    }
}

TEST(CommandLine, VersionAndHelpEndAtOnceOnStandardOutput) {
    const ParsedCommandLine version = parse({"--version"});
    EXPECT_EQ(version.exitStatus, 0);
    // KELDORA_VERSION has to be a string literal macro: the three pieces are joined by the
    // compiler, and a number or a variable would not build.
    EXPECT_EQ(version.out, "keldora " KELDORA_VERSION "\n");
    EXPECT_EQ(version.error, "");

    // The comparison is exact, so a new option, a changed range or default, or even a trailing
    // space has to be repeated here. The text begins right after the opening parenthesis, with no
    // blank line first, and the newline before the closing delimiter belongs to it. The word help
    // in the delimiter lets the text hold quotes and parentheses freely. Long descriptions stay on
    // one line because the parser does not wrap them.
    const char* const help =
        R"help(keldora decodes Morse code (CW) as a receiver hears it. Audio comes in from the default audio
input, a capture device, an audio file or raw samples on standard input; the decoded text goes to
an 80x25 colour screen in this terminal, where keys tune the decoder as it runs, to the log
keldora.txt, which grows from run to run, and, with --headless, to standard output.

It needs two things:
  BLASTER      the card's port in the environment, as a Sound Blaster's setting always was:
               BLASTER=A220 keldora ...
  keldora.doc  the manual (in Italian), in the run's folder: the current one or --dir DIR;
               keldora --init DIR writes it there.

Usage: keldora [OPTIONS]

Input:
  --input TEXT                Audio file (any format libsndfile reads), '-' for raw unsigned 8-bit mono samples at --rate on standard input, 'demo' for the built-in signal, or device:NAME (default: the default audio input)
  --rate INT:INT in [1000 - 2400000]=22050
                              Decoder sample rate in Hz, in decimal digits (up to 384000; with --skim --iq up to 2400000, the input's rate)
  --gain FLOAT:FLOAT in [-60 - 60]
                              Input gain in dB for live capture
  --list-devices              List the audio capture devices, and how to choose a PulseAudio or PipeWire source, and exit


Decoding:
  --auto                      Find the tone, set its level and follow the sender's speed before decoding
  --pitch FLOAT:FLOAT in [100 - 5000] Needs: --auto
                              With --auto, the tone's pitch in Hz instead of finding it; followed within 100 Hz
  --pitch-lock Needs: --pitch Hold the tone at --pitch: no following
  --time-base N:INT in [1 - 99999]
                              The window (Base tempi, keypad + and -): N+1 samples; remembered. With --auto it stays fixed while the tone and level are still found
  --letter-pause N:INT in [1 - 99]
                              Silent windows that end a letter (Pausa, [ and ]); remembered
  --word-spacing N:INT in [1 - 99]
                              Letter pauses that end a word (Spaziatura parole, Left and Right); remembered


Screen:
  --fast                      With the screen, decode a file as fast as possible
  --layout TEXT:{us,it}       Keyboard layout: us or it (default: from the locale)
  --colours TEXT:{24bit,truecolor,256}
                              Terminal colours: 24bit or 256 (default: COLORTERM)
  --flag-meter TEXT:{on,off}  The flags follow the signal's strength (Space turns it on and off); remembered


Output:
  --headless                  No screen and no keys: decoded text on standard output
  --format TEXT:{text,json}=text
                              Headless output: text, or json for one JSON object a line (a decoded word, then the end; with --skim also a spot, instead of its DX-cluster line)


Files:
  --dir DIR                   The folder of keldora.doc, keldora.txt and KELDORA.CFG (default: the current folder); input files stay relative to the current folder
  --init DIR                  Create DIR if needed, write the manual keldora.doc into it, and exit


Skimmer:
  --skim                      Skimmer: decode every CW signal in the band of an audio file or a capture device (device:NAME, at --rate, 48000 by default) and print a DX-cluster line per spot (SNR: mark power over the noise in 500 Hz); spots are also appended to spots.txt in the run's folder; a live input's times are UTC, a file's from its start; a capture device's overruns are counted at the end; a long file run shows its progress on a terminal's standard error; at a terminal without --headless it shows the band map instead (arrows choose a channel, Enter opens it, Esc goes back and, on the map, ends the run)
  --freq KHZ:FLOAT in [0 - 999999] Needs: --skim
                              With --skim, the dial frequency: a signal is at dial + its audio offset
  --lsb Needs: --skim         With --skim, the receiver is on LSB: a signal is at dial - its offset
  --spotter NAME Needs: --skim
                              With --skim, the spotter's name in the spot lines (default KELDORA)
  --text Needs: --skim        With --skim, each channel's copy as lines 'FREQ  TEXT' as well
  --iq Needs: --skim          With --skim, the input is I/Q: a 2-channel file or capture device (left I, right Q; a device at --rate 48000, 96000 or 192000) or, with --input -, raw pairs at --rate; complex baseband centred on --freq (default: the centre in the file's name, as in _14030000Hz_ or _14030kHz)
  --swap-iq Needs: --iq       With --iq, left is Q and right is I
  --sample-format TEXT Needs: --iq
                              With --iq and --input -, the raw pairs' format: u8 (offset binary, as rtl_sdr writes), s16 or f32, little-endian (default u8)
  --threads N:INT in [1 - 256] Needs: --skim
                              With --skim, decode the channels on N threads (default: one per core); the copy and spots are the same for any N
  --telnet PORT:INT in [0 - 65535] Needs: --skim
                              With --skim, serve the spots to DX-cluster clients over TCP on PORT (0: any free port, named on standard error)
  --listen ADDR Needs: --telnet
                              With --telnet, the address to listen on (default 127.0.0.1)
  --max-clients N:INT in [1 - 10000] Needs: --telnet
                              With --telnet, the clients served at once (default 100); the end of the run says on standard error how many were served and dropped
  --realtime [X]:FLOAT in [0.01 - 1000]=1 Needs: --skim
                              With --skim, play the file at its own speed as a live receiver would, or X times as fast


Information:
  -h,--help                   Print this help message and exit
  --version                   Display program version information and exit

A file of unknown speed: try --auto, which finds the tone and follows the sender's speed.

Remembered from run to run, in KELDORA.CFG in the run's folder: the window, the letter pause, the
word spacing and the flag meter, as the keys and the options above left them. The window that
--auto chooses is the run's own and is not kept.
)help";
    for (const char* flag : {"--help", "-h"}) {
        SCOPED_TRACE(flag);
        // The flag stands between other options to show that its place does not matter. The rate
        // of 8000 must not show up in the text either, which still names 22050 as the default.
        const ParsedCommandLine parsed = parse({"--headless", flag, "--rate", "8000"});
        EXPECT_EQ(parsed.exitStatus, 0);
        EXPECT_EQ(parsed.out, help);
        // Help that was asked for is a success, so it goes to standard output with status 0 and
        // leaves the error text empty.
        EXPECT_EQ(parsed.error, "");
    }
}

}  // namespace
}  // namespace keldora
