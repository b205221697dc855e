// --skim as a real program on a generated band file: spot lines on standard output and in
// spots.txt, copy lines with --text, nothing of the single-signal program's files, and clear
// errors for inputs it cannot skim; I/Q files and raw I/Q on standard input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "band_signal.h"
#include "support/child_process.h"
#include "support/temp_folder.h"

namespace keldora {
namespace {

// The tests run keldora as a child process in a temporary folder of their own and judge it by exit
// status, standard error, standard output and the files left behind. The input comes first:
// makeBand and makeIqBand have the KELDORA_BAND program write a WAV into that folder, while
// rawBand and u8Pairs build raw bytes in memory for standard input. Expected frequencies are the
// dial or centre frequency plus the offsets given to the generator. linesOf drops the line ends,
// so a spot can be checked by column.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

test::ChildResult run(const test::TempFolder& folder, const std::string& program,
                      const std::vector<std::string>& args) {
    test::ChildOptions options;
    options.folder = folder.path();
    return test::runChild(program, args, options);
}

void makeBand(const test::TempFolder& folder) {
    const test::ChildResult band =
        run(folder, KELDORA_BAND,
            {"--out", "band.wav", "--truth", "truth.json", "--signal", "700:22:15:CQ:K7GT",
             "--signal", "1500:26:12:DX:IK2XYZ", "--carrier", "1100:25"});
    // A fatal failure leaves only this helper; the calling test goes on and then fails on its own
    // checks of the skimmer's run.
    ASSERT_EQ(band.exitStatus, 0) << band.err;
}

TEST(SkimMode, PrintsASpotLinePerStationAndAppendsThemToSpotsTxt) {
    test::TempFolder folder;
    makeBand(folder);
    // An existing line shows that the run appends to spots.txt and does not replace it.
    folder.write("spots.txt", "an older spot\n");
    const test::ChildResult r =
        run(folder, test::keldoraBinary(), {"--skim", "--input", "band.wav", "--freq", "14000"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> lines = linesOf(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    // The dial of 14000 kHz plus 700 Hz gives 14000.7. The first 43 columns are fixed by the plan,
    // and the 13 after them, up to WPM, hold measured figures and are left unchecked.
    EXPECT_EQ(lines[0].substr(0, 43), "DX de KELDORA-#:   14000.7  K7GT         CW");
    EXPECT_EQ(lines[0].substr(56, 15), "WPM  CQ      00");
    EXPECT_EQ(lines[1].substr(0, 43), "DX de KELDORA-#:   14001.5  IK2XYZ       CW");
    EXPECT_EQ(lines[1].substr(56, 15), "WPM  DX      00");
    // The file receives exactly the bytes that went to standard output, after what it already
    // held.
    EXPECT_EQ(folder.read("spots.txt"), "an older spot\n" + r.out);
    EXPECT_FALSE(folder.exists("keldora.txt"));
    EXPECT_FALSE(folder.exists("KELDORA.CFG"));
}

TEST(SkimMode, SpotsGoIntoTheFolderOfDir) {
    test::TempFolder folder;
    makeBand(folder);
    std::filesystem::create_directory(folder / "radio");
    const test::ChildResult r =
        run(folder, test::keldoraBinary(), {"--skim", "--input", "band.wav", "--dir", "radio"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    // --dir moves only the spots: band.wav is still found in the folder the program runs in.
    EXPECT_FALSE(folder.exists("spots.txt"));
    EXPECT_EQ(folder.read("radio/spots.txt"), r.out);
    EXPECT_EQ(linesOf(r.out).size(), 2u) << r.out;
}

TEST(SkimMode, TextAddsEachChannelsCopy) {
    test::TempFolder folder;
    makeBand(folder);
    const test::ChildResult r = run(folder, test::keldoraBinary(),
                                    {"--skim", "--input", "band.wav", "--text", "--spotter", "W1AW",
                                     "--lsb", "--freq", "7030"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    // With --lsb the audio offset is subtracted: 7030 kHz less 700 Hz is 7029.3, and less 1500 Hz
    // is 7028.5. Spot lines show one decimal and copy lines two.
    EXPECT_NE(r.out.find("DX de W1AW-#:       7029.3  K7GT"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("7029.30  CQ CQ DE K7GT K7GT K"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("7028.50  W1AW DE IK2XYZ IK2XYZ GM UR 599 599 BK"), std::string::npos)
        << r.out;
}

TEST(SkimMode, JsonWritesWordsSpotsAndTheEnd) {
    test::TempFolder folder;
    makeBand(folder);
    const test::ChildResult r =
        run(folder, test::keldoraBinary(),
            {"--skim", "--input", "band.wav", "--freq", "14000", "--format", "json", "--text"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> lines = linesOf(r.out);
    ASSERT_FALSE(lines.empty());
    // Rounding to 10 Hz collects a station's words under one key although its measured frequency
    // moves a little: 14000698 and 14000703 both give 1400070.
    std::map<long, std::string> copy;  // words by frequency, in 10 Hz
    std::vector<nlohmann::json> spots;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const nlohmann::json object = nlohmann::json::parse(lines[i]);
        const std::string type = object.at("type");
        if (i + 1 == lines.size()) {
            EXPECT_EQ(type, "end") << lines[i];
            EXPECT_EQ(object.at("spots"), 2);
            EXPECT_EQ(object.at("channels"), 2);
            EXPECT_EQ(object.at("ended"), "end-of-input");
            // Every line that is not one of the two spots or this closing object is a word, hence
            // the 3.
            EXPECT_EQ(object.at("words"), static_cast<int>(lines.size() - 3));
        } else if (type == "word") {
            EXPECT_GE(object.at("t").get<double>(), 0.0);
            EXPECT_GT(object.at("snr").get<double>(), 5.0);
            copy[std::lround(object.at("freq").get<double>() / 10.0)] +=
                object.at("text").get<std::string>() + " ";
        } else {
            EXPECT_EQ(type, "spot") << lines[i];
            spots.push_back(object);
        }
    }
    ASSERT_EQ(spots.size(), 2u);
    EXPECT_EQ(spots[0].at("call"), "K7GT");
    EXPECT_NEAR(spots[0].at("freq").get<double>(), 14000700.0, 10.0);
    EXPECT_EQ(spots[0].at("kind"), "CQ");
    EXPECT_NEAR(spots[0].at("wpm").get<double>(), 22.0, 2.0);
    EXPECT_EQ(spots[1].at("call"), "IK2XYZ");
    EXPECT_EQ(spots[1].at("kind"), "DX");
    // Exactly two keys means that no word strayed to another frequency and that neither station's
    // words were split.
    ASSERT_EQ(copy.size(), 2u);
    // The map is sorted by frequency, so its first entry is K7GT at 700 Hz. Each word was stored
    // with a space after it, which accounts for the one at the end.
    EXPECT_EQ(copy.begin()->second, "CQ CQ DE K7GT K7GT K CQ CQ DE K7GT K7GT K ");
    // spots.txt keeps the cluster lines.
    const std::vector<std::string> kept = linesOf(folder.read("spots.txt"));
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].substr(0, 37), "DX de KELDORA-#:   14000.7  K7GT     ");
}

// The centre, 14030000 Hz, is read from this name when --freq is absent, so changing the name
// changes the expected spots.
const char* const kIqName = "SDR_20260101_120000Z_14030000Hz_IQ.wav";

void makeIqBand(const test::TempFolder& folder) {
    const test::ChildResult band =
        run(folder, KELDORA_BAND,
            {"--iq", "--rate", "48000", "--dc", "0.05", "--out", kIqName, "--truth", "truth.json",
             "--signal=-5000:22:15:CQ:K7GT", "--signal", "3000:26:12:DX:IK2XYZ", "--carrier",
             "8000:25"});
    ASSERT_EQ(band.exitStatus, 0) << band.err;
}

TEST(SkimMode, AnIqFileIsSpottedAroundTheCentreInItsName) {
    test::TempFolder folder;
    makeIqBand(folder);
    struct Case {
        std::vector<std::string> args;
        const char* first;
        const char* second;
    };
    // From the centre of 14030 kHz, -5000 Hz gives 14025.0 and +3000 Hz gives 14033.0. --freq
    // takes precedence over the name, and --swap-iq mirrors the band about its centre, so -5000 Hz
    // turns up at 14035.0.
    const Case cases[] = {
        {{}, "14025.0  K7GT", "14033.0  IK2XYZ"},
        {{"--freq", "7000"}, "6995.0  K7GT", "7003.0  IK2XYZ"},
        {{"--swap-iq"}, "14035.0  K7GT", "14027.0  IK2XYZ"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--skim", "--iq", "--input", kIqName};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(args.back());
        const test::ChildResult r = run(folder, test::keldoraBinary(), args);
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const std::vector<std::string> lines = linesOf(r.out);
        ASSERT_EQ(lines.size(), 2u) << r.out;
        // K7GT is expected on the first line even when mirrored above IK2XYZ, so the lines are not
        // sorted by frequency.
        EXPECT_NE(lines[0].find(c.first), std::string::npos) << r.out;
        EXPECT_NE(lines[1].find(c.second), std::string::npos) << r.out;
    }
}

// The band as rtl_sdr writes it: unsigned 8-bit offset-binary pairs, I first.
std::string u8Pairs(const BandPlan& plan) {
    const std::vector<float> band = synthesizeBand(plan);
    std::string bytes(band.size(), '\0');
    for (std::size_t i = 0; i < band.size(); ++i) {
        // -1 maps to 0, 0 to 128 (127.5 rounded up) and +1 to 255. Without the clamp, a noise peak
        // beyond full scale would wrap round to the opposite end in the cast.
        bytes[i] = static_cast<char>(std::clamp(std::lround(127.5f + band[i] * 127.5f), 0L, 255L));
    }
    return bytes;
}

BandPlan rawBand() {
    BandPlan plan;
    plan.iq = true;
    plan.rateHz = 96000;
    plan.noiseRms = 0.05;
    BandSignal s;
    s.offsetHz = -21000.0;
    s.wpm = 24.0;
    s.snrDb = 15.0;
    s.call = "K7GT";
    s.text = callText(CallKind::cq, s.call, "");
    // The plan takes a copy, so s can be altered for the second station, which keeps the same
    // speed and SNR.
    plan.signals = {s};
    s.offsetHz = 700.0;
    s.call = "DL1ABC";
    s.kind = CallKind::beacon;
    s.text = callText(s.kind, s.call, "");
    plan.signals.push_back(s);
    return plan;
}

TEST(SkimMode, RawU8IqOnStandardInputIsSpotted) {
    test::TempFolder folder;
    test::ChildOptions options;
    options.folder = folder.path();
    // Raw bytes carry no header, so the command line has to supply the rate, and it must match the
    // 96000 Hz of the plan.
    options.input = u8Pairs(rawBand());
    const test::ChildResult r = test::runChild(test::keldoraBinary(),
                                               {"--skim", "--input", "-", "--iq", "--rate", "96000",
                                                "--sample-format", "u8", "--freq", "14100"},
                                               options);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> lines = linesOf(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    // 14100 kHz less 21 kHz is 14079.0, and plus 700 Hz is 14100.7. Searching the whole output
    // leaves the order of the two spots open.
    EXPECT_NE(r.out.find("14079.0  K7GT         CW"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("14100.7  DL1ABC       CW"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("BEACON"), std::string::npos) << r.out;
    EXPECT_EQ(folder.read("spots.txt"), r.out);
}

TEST(SkimMode, RawIqThatEndsInsideAPairIsSkimmedAndRefused) {
    test::TempFolder folder;
    test::ChildOptions options;
    options.folder = folder.path();
    options.input = u8Pairs(rawBand()) + "\x80";
    const test::ChildResult r = test::runChild(
        test::keldoraBinary(), {"--skim", "--input", "-", "--iq", "--rate", "96000"}, options);
    // The exit status reports the broken input, yet the spots from the complete pairs are still
    // printed and appended.
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err,
              "keldora: standard input ended inside an I/Q pair: its last 1 bytes were left out, "
              "the pairs before them were skimmed\n");
    EXPECT_EQ(linesOf(r.out).size(), 2u) << r.out;
    EXPECT_EQ(folder.read("spots.txt"), r.out);
}

TEST(SkimMode, RefusesInputsItCannotSkim) {
    test::TempFolder folder;
    folder.write("text.wav", "this is no sound file");
    makeBand(folder);
    makeIqBand(folder);
    const std::string noInput =
        "keldora: --skim reads an audio file, an I/Q file with --iq, raw I/Q on standard input "
        "with --input - --iq --rate HZ, or a capture device with --input device:NAME: give it "
        "with --input\n";
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // Each command line is meant to fail for a single reason, so whatever else it needs is valid:
    // the s8 case gives a usable rate, for instance, to get as far as the format. The --rate
    // mismatches rest on band.wav being at 12000 Hz and the I/Q file at 48000 Hz.
    const Case cases[] = {
        {{"--skim"}, noInput},
        {{"--skim", "--input", "-"}, noInput},
        {{"--skim", "--iq", "--input", "band.wav"},
         "keldora: cannot read audio file 'band.wav': --iq needs two channels (I left, Q right), "
         "and it has 1\n"},
        {{"--skim", "--iq", "--input", kIqName, "--rate", "96000"},
         std::string("keldora: '") + kIqName + "' is at 48000 Hz, not the 96000 Hz of --rate\n"},
        {{"--skim", "--input", "band.wav", "--rate", "48000"},
         "keldora: 'band.wav' is at 12000 Hz, not the 48000 Hz of --rate\n"},
        {{"--skim", "--iq", "--input", "-", "--rate", "48000", "--sample-format", "s8"},
         "keldora: unknown sample format 's8': give u8, s16 or f32\n"},
        {{"--skim", "--iq", "--input", "-"},
         "keldora: raw I/Q on standard input needs its rate: give --rate HZ, 4000 or more\n"},
        {{"--skim", "--iq", "--input", kIqName, "--sample-format", "s16"},
         "keldora: --sample-format is for raw I/Q on standard input (--input -); a file or device "
         "says its own format\n"},
        {{"--skim", "--iq", "--input", "device:pulse", "--rate", "44100"},
         "keldora: I/Q from a capture device is taken at --rate 48000, 96000 or 192000, not "
         "44100\n"},
        {{"--skim", "--input", "device:pulse", "--realtime", "2"},
         "keldora: --realtime paces a file; a capture device is live already\n"},
        {{"--skim", "--input", "device:no-such-card"},
         "keldora: no audio capture device matches 'no-such-card' (keldora --list-devices names "
         "them)\n"},
        {{"--skim", "--input", "missing.wav"},
         "keldora: cannot read audio file 'missing.wav': No such file or directory\n"},
        {{"--skim", "--input", "text.wav"},
         "keldora: cannot read audio file 'text.wav': not a sound file in a format libsndfile "
         "reads\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const test::ChildResult r = run(folder, test::keldoraBinary(), c.args);
        EXPECT_EQ(r.exitStatus, 1);
        // The whole text is compared, so a warning printed ahead of the error would fail too.
        EXPECT_EQ(r.err, c.error);
        EXPECT_EQ(r.out, "");
    }
    // The cases share one folder, so a single check at the end covers them all: a refused run must
    // not even create an empty spots.txt.
    EXPECT_FALSE(folder.exists("spots.txt"));
}

}  // namespace
}  // namespace keldora
