// --skim as a real program on a generated band file: spot lines on standard output and in
// spots.txt, copy lines with --text, nothing of the single-signal program's files, and clear
// errors for inputs it cannot skim.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_folder.h"

namespace keldora {
namespace {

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
    ASSERT_EQ(band.exitStatus, 0) << band.err;
}

TEST(SkimMode, PrintsASpotLinePerStationAndAppendsThemToSpotsTxt) {
    test::TempFolder folder;
    makeBand(folder);
    folder.write("spots.txt", "an older spot\n");
    const test::ChildResult r =
        run(folder, test::keldoraBinary(), {"--skim", "--input", "band.wav", "--freq", "14000"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> lines = linesOf(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines[0].substr(0, 43), "DX de KELDORA-#:   14000.7  K7GT         CW");
    EXPECT_EQ(lines[0].substr(56, 15), "WPM  CQ      00");
    EXPECT_EQ(lines[1].substr(0, 43), "DX de KELDORA-#:   14001.5  IK2XYZ       CW");
    EXPECT_EQ(lines[1].substr(56, 15), "WPM  DX      00");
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
    EXPECT_NE(r.out.find("DX de W1AW-#:       7029.3  K7GT"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("7029.30  CQ CQ DE K7GT K7GT K"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("7028.50  W1AW DE IK2XYZ IK2XYZ GM UR 599 599 BK"), std::string::npos)
        << r.out;
}

TEST(SkimMode, RefusesInputsItCannotSkim) {
    test::TempFolder folder;
    folder.write("text.wav", "this is no sound file");
    struct Case {
        std::vector<std::string> args;
        const char* error;
    };
    const Case cases[] = {
        {{"--skim"}, "keldora: --skim reads an audio file: give it with --input FILE\n"},
        {{"--skim", "--input", "-"},
         "keldora: --skim reads an audio file: give it with --input FILE\n"},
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
        EXPECT_EQ(r.err, c.error);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(folder.exists("spots.txt"));
}

}  // namespace
}  // namespace keldora
