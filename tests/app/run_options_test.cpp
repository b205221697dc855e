// The program's folder and the settings a run is given: --init writing the built-in manual,
// --dir running in another folder, and --time-base, --letter-pause, --word-spacing and
// --flag-meter over the settings file, with what shutdown keeps of them.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "signal/keyed_tone.h"
#include "support/child_process.h"
#include "support/pulse_daemon.h"
#include "support/run_folder.h"
#include "support/temp_folder.h"

namespace keldora {
namespace {

namespace fs = std::filesystem;
using test::ChildOptions;
using test::ChildResult;
using test::RunFolder;
using test::settingsFileBytes;
using test::TempFolder;

// Takes the options as they are, so a test can start several runs from the same folder with one
// set of them.
ChildResult runKeldora(const std::vector<std::string>& args, const ChildOptions& options) {
    return test::runChild(test::keldoraBinary(), args, options);
}

// Binary mode keeps CR and LF as they are stored, so files compare byte for byte. A file that
// cannot be opened reads as an empty string, which then fails the comparison with the expected
// bytes.
std::string fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The manual in the source tree is the reference for the copy built into the program, which --init
// writes.
std::string repositoryManual() { return fileBytes(test::sourceDir() / "keldora.doc"); }

// A folder to start the program from, holding the shipped recording at samples/ and nothing
// of the program's.
struct WorkFolder {
    TempFolder folder;
    ChildOptions options;

    WorkFolder() {
        // Made first, because copy_file does not create missing parent folders.
        fs::create_directory(folder / "samples");
        fs::copy_file(test::sourceDir() / "samples" / "cq-20wpm.wav",
                      folder / "samples" / "cq-20wpm.wav");
        // The child starts here, so relative paths in its arguments are resolved against this
        // folder.
        options.folder = folder.path();
        options.env = {{"BLASTER", test::kBlaster}};
    }
};

TEST(ProgramFolder, InitWritesTheManualAndARunFromAnotherFolderUsesIt) {
    WorkFolder w;
    // Neither radio nor station exists yet: --init has to make both levels.
    const ChildResult init = runKeldora({"--init", "radio/station"}, w.options);
    EXPECT_EQ(init.exitStatus, 0) << init.err;
    EXPECT_EQ(init.err, "");
    EXPECT_NE(init.out.find("radio/station/keldora.doc"), std::string::npos) << init.out;
    EXPECT_EQ(w.folder.read("radio/station/keldora.doc"), repositoryManual());

    // The input stays relative to where the program starts; the files go to --dir.
    const ChildResult r = runKeldora(
        {"--dir", "radio/station", "--headless", "--input", "samples/cq-20wpm.wav"}, w.options);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("CQ CQ DE IK2XYZ"), std::string::npos) << r.out;
    // Nothing new beside the two folders: a log or settings file written where the program
    // started, instead of in --dir, would show up here.
    EXPECT_EQ(w.folder.entries(), (std::vector<std::string>{"radio", "samples"}));
    const fs::path station = w.folder / "radio/station";
    EXPECT_EQ(fileBytes(station / "keldora.txt") + "\n", r.out);  // the line end is stdout's
    // No settings file and no options were given, so shutdown saves the defaults. The arguments
    // are the time base, letter pause, word spacing and flag meter, where -1 is on and 0 is off.
    EXPECT_EQ(fileBytes(station / "KELDORA.CFG"), settingsFileBytes(700, 4, 2, -1));

    // Twice is fine while the manual is the same, and an absolute --dir works as well.
    const ChildResult again = runKeldora({"--init", station.string()}, w.options);
    EXPECT_EQ(again.exitStatus, 0) << again.err;
    const ChildResult second = runKeldora(
        {"--headless", "--input", "samples/cq-20wpm.wav", "--dir", station.string()}, w.options);
    EXPECT_EQ(second.exitStatus, 0) << second.err;
    // The second run adds to the log of the first with no line end between them. If the runs print
    // "A\n" and "B\n", the log holds "AB": the first output loses its LF, and the second one's
    // matches the LF added on the left.
    EXPECT_EQ(fileBytes(station / "keldora.txt") + "\n",
              r.out.substr(0, r.out.size() - 1) + second.out);
}

TEST(ProgramFolder, InitNeverFollowsALinkNorReplacesAnotherManual) {
    struct Case {
        const char* name;
        // Fills the two folders before the run: home is the one given to --init, outside is where
        // links point. The lambdas capture nothing, so they convert to a plain function pointer.
        void (*prepare)(const TempFolder& home, const TempFolder& outside);
        int exitStatus;
        // Text the error must contain, or null where --init is expected to succeed.
        const char* inError;
    };
    // Only an identical manual is accepted. The name is matched in capitals too, and the error
    // then names the file as it is found. The dangling link matters because opening it for writing
    // would create its target in the other folder.
    const Case cases[] = {
        {"the same manual",
         [](const TempFolder& home, const TempFolder&) {
             home.write("keldora.doc", repositoryManual());
         },
         0, nullptr},
        {"another manual",
         [](const TempFolder& home, const TempFolder&) {
             home.write("keldora.doc", "il mio manuale\r\n");
         },
         1, "differs"},
        {"another manual in capitals",
         [](const TempFolder& home, const TempFolder&) {
             home.write("KELDORA.DOC", "il mio manuale\r\n");
         },
         1, "KELDORA.DOC differs"},
        {"a link to a file elsewhere",
         [](const TempFolder& home, const TempFolder& outside) {
             outside.write("target", "not yours\n");
             fs::create_symlink(outside / "target", home / "keldora.doc");
         },
         1, "symbolic link"},
        {"a dangling link",
         [](const TempFolder& home, const TempFolder& outside) {
             fs::create_symlink(outside / "missing", home / "keldora.doc");
         },
         1, "symbolic link"},
        {"a folder of that name",
         [](const TempFolder& home, const TempFolder&) {
             fs::create_directory(home / "keldora.doc");
         },
         1, "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder home;
        TempFolder outside;
        c.prepare(home, outside);
        // Names are recorded before the run, so that the same checks serve all the cases, whether
        // or not they put something in the folders.
        const std::vector<std::string> before = home.entries();
        const std::vector<std::string> outsideBefore = outside.entries();
        const std::string targetBefore = outside.exists("target") ? outside.read("target") : "";
        ChildOptions options;
        // The program starts outside home, so the error below must begin with the full path it was
        // given.
        options.folder = outside.path();
        const ChildResult r = runKeldora({"--init", home.path().string()}, options);
        EXPECT_EQ(r.exitStatus, c.exitStatus) << r.err;
        if (c.inError != nullptr) {
            EXPECT_EQ(r.out, "");
            // rfind from position 0 can match only at the start, so this tests a prefix without
            // searching the whole text.
            EXPECT_EQ(r.err.rfind("keldora: " + home.path().string() + "/", 0), 0u) << r.err;
            EXPECT_NE(r.err.find(c.inError), std::string::npos) << r.err;
        }
        EXPECT_EQ(home.entries(), before);
        // Shows that no file was created through the dangling link. The content check below covers
        // the link whose target exists.
        EXPECT_EQ(outside.entries(), outsideBefore);
        if (outside.exists("target")) {
            EXPECT_EQ(outside.read("target"), targetBefore);
        }
    }
}

TEST(ProgramFolder, InitIntoAPathThatCannotBeAFolderFails) {
    TempFolder t;
    t.write("plain", "a file\n");
    ChildOptions options;
    options.folder = t.path();
    // The first path is itself a file, the second has a file as its parent. Both must fail with
    // the path as it was typed, and leave the file there alone.
    for (const char* folder : {"plain", "plain/below"}) {
        SCOPED_TRACE(folder);
        const ChildResult r = runKeldora({"--init", folder}, options);
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_NE(r.err.find(std::string("keldora: ") + folder), std::string::npos) << r.err;
        EXPECT_EQ(t.entries(), std::vector<std::string>{"plain"});
    }
}

// A manual that cannot be written whole is not left half written.
TEST(ProgramFolder, InitRemovesAManualItCouldNotWriteWhole) {
    TempFolder t;
    ChildOptions options;
    options.folder = t.path();
    // At most 1024 bytes a file: the manual is longer, and the write fails with EFBIG.
    ASSERT_GT(repositoryManual().size(), 1024u);
    // Needs bash, where ulimit -f counts in units of 1024 bytes; other shells may use 512. exec
    // puts the program in the shell's place, so the exit status and the messages are its own.
    // Passing the limit also raises SIGXFSZ, which by default kills the process, so a status of 1
    // also requires the program to survive it.
    const ChildResult r = test::runChild(
        "/bin/bash", {"-c", "ulimit -f 1; exec " + test::keldoraBinary() + " --init station"},
        options);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("keldora: station/keldora.doc: ", 0), 0u) << r.err;
    // The folder made by --init stays, but the partly written manual is gone, so a later --init
    // does not meet it as a different one.
    EXPECT_TRUE(fs::is_empty(t / "station"));
}

TEST(ProgramFolder, ADirThatCannotBeUsedIsAUsageErrorAndOneWithoutTheManualAFailedStart) {
    RunFolder f;  // the current folder holds a manual: --dir must not fall back on it
    f.folder.write("plain", "a file\n");
    fs::create_directory(f.folder / "empty");
    // Empty input, so that a run which wrongly starts ends by itself and shows up in the checks.
    f.options.input = "";
    struct Case {
        const char* dir;
        int exitStatus;
        const char* error;
    };
    // A path that is missing or not a folder is a usage error, status 2. A folder that exists but
    // lacks the manual passes the option check and fails at start-up, status 1.
    const Case cases[] = {
        {"missing", 2,
         "keldora: --dir missing: No such file or directory (keldora --init missing makes it, with "
         "the manual)\n"},
        {"plain", 2,
         "keldora: --dir plain: not a folder (keldora --init plain makes it, with the manual)\n"},
        {"empty", 1,
         "Impossibile eseguire il programma, manca il file KELDORA.DOC\n"
         "keldora: keldora.doc, the manual, must be in the run's folder (the current one, or the "
         "one --dir DIR names); keldora --init DIR writes it there\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir);
        const ChildResult r = runKeldora({"--headless", "--input", "-", "--dir", c.dir}, f.options);
        EXPECT_EQ(r.exitStatus, c.exitStatus);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.error);
        // A refused run creates nothing: no missing folder, and no log or settings file in the
        // current folder. The next line checks the same for the folder without a manual.
        EXPECT_EQ(f.folder.entries(), (std::vector<std::string>{"empty", "keldora.doc", "plain"}));
        EXPECT_TRUE(fs::is_empty(f.folder / "empty"));
    }
}

// 30 WPM: a dot of 882 samples, past what the default window (701 samples) follows.
std::string fastSignal() {
    KeyedToneSettings fast;
    fast.wpm = 30;
    fast.leadingSilenceS = 1.0;
    fast.trailingSilenceS = 1.0;
    const std::vector<std::uint8_t> bytes =
        synthesizeKeyedBytes(fast, "CQ CQ DE IK2XYZ IK2XYZ PSE K = RST 579 NAME PAOLO");
    return std::string(bytes.begin(), bytes.end());
}

TEST(RunSettings, OptionsSetTheRunsSettingsOverTheFileAndAreSaved) {
    // Differs from the defaults 700, 4, 2 and -1 in each field, so the saved file tells which
    // values came from it.
    const std::string fromFile = settingsFileBytes(800, 5, 3, 0);
    struct Case {
        const char* name;
        bool withFile;
        std::vector<std::string> args;
        // The whole settings file expected after shutdown, not just the fields that an option
        // changed.
        std::string saved;
        bool decodes;  // the letters of the 30 WPM signal
    };
    // An option replaces its own field and leaves the others: 800, 5, 3, 0 with --flag-meter on is
    // saved as 800, 5, 3, -1. The signal decodes with a window of 440 or one that --auto chooses,
    // and not with 700 or 800. The last case shows by this that a given --time-base wins over
    // --auto.
    const Case cases[] = {
        {"no options keep the file's", true, {}, fromFile, false},
        {"no file, no options: the defaults", false, {}, settingsFileBytes(700, 4, 2, -1), false},
        {"every option over the defaults",
         false,
         {"--time-base", "440", "--letter-pause", "6", "--word-spacing", "3", "--flag-meter",
          "off"},
         settingsFileBytes(440, 6, 3, 0),
         true},
        {"one option over the file's",
         true,
         {"--flag-meter", "on"},
         settingsFileBytes(800, 5, 3, -1),
         false},
        {"the window over the file's",
         true,
         {"--time-base", "440"},
         settingsFileBytes(440, 5, 3, 0),
         true},
        {"--auto: the window it chose is not kept", true, {"--auto"}, fromFile, true},
        {"--auto keeps the other options",
         true,
         {"--auto", "--letter-pause", "4"},
         settingsFileBytes(800, 4, 3, 0),
         true},
        {"--auto with a window: the operator's, fixed and kept",
         true,
         {"--auto", "--time-base", "700"},
         settingsFileBytes(700, 5, 3, 0),
         false},
    };
    const std::string signal = fastSignal();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunFolder f;
        // Otherwise the run starts without a settings file, and the one read at the end is what
        // shutdown created.
        if (c.withFile) {
            f.folder.write("KELDORA.CFG", fromFile);
        }
        f.options.input = signal;
        std::vector<std::string> args = {"--headless", "--input", "-"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ChildResult r = runKeldora(args, f.options);
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        std::string letters = r.out;  // the word gaps depend on the pause and spacing
        // Without the blanks, "CQ CQ DE" and "CQCQ DE" both read "CQCQDE", so only the letters
        // decide and one search string serves all the cases.
        std::erase(letters, ' ');
        // Checked both ways: where decoding is not expected, finding the letters is a failure too.
        // This shows that the window in use really was the one the case names.
        EXPECT_EQ(letters.find("CQCQDEIK2XYZIK2XYZPSEK") != std::string::npos, c.decodes) << r.out;
        EXPECT_EQ(f.folder.read("KELDORA.CFG"), c.saved);
    }
}

// The manual's sox line, as it stands there, makes what --input - reads: the pipeline decodes
// the shipped recording as the recording itself does.
TEST(ManualExamples, TheSoxLineFeedsStandardInput) {
    // sox is an outside program, so the test is skipped where it is missing rather than failed.
    const std::string sox = test::findProgram("sox");
    if (sox.empty()) {
        GTEST_SKIP() << "sox is not installed";
    }
    const std::string manual = repositoryManual();
    const std::size_t start = manual.find("    sox ");
    ASSERT_NE(start, std::string::npos);
    const std::size_t lineEnd = manual.find('\n', start);
    // The command takes two lines of the manual, the first ending in the pipe sign. The text is
    // cut at the second line's end, and the shell carries on after the pipe across the line break.
    const std::size_t nextEnd = manual.find('\n', lineEnd + 1);
    std::string command = manual.substr(start, nextEnd - start);  // sox ... |\n keldora ...
    const std::string recording = "registrazione.wav";
    ASSERT_NE(command.find(recording), std::string::npos) << command;
    // The file name is the first thing replaced. This can change the length of the text, so the
    // program's position is looked up only afterwards.
    command.replace(command.find(recording), recording.size(), "samples/cq-20wpm.wav");
    const std::size_t program = command.find("keldora --headless");
    ASSERT_NE(program, std::string::npos) << command;
    // The search includes --headless to find the command itself, but only the seven characters of
    // the name are replaced, and the options stay as the manual gives them.
    command.replace(program, std::string("keldora").size(), test::keldoraBinary());

    WorkFolder w;
    // The piped command has no --dir, so the manual must be in the folder where the shell starts.
    ASSERT_EQ(runKeldora({"--init", "."}, w.options).exitStatus, 0);
    // The shell returns the status of the last command in the pipe, so this is the status of the
    // decoder, not that of sox.
    const ChildResult piped = test::runChild("/bin/sh", {"-c", command}, w.options);
    EXPECT_EQ(piped.exitStatus, 0) << piped.err;
    // A fresh folder, so that the settings saved by the piped run cannot affect the direct one.
    WorkFolder v;
    ASSERT_EQ(runKeldora({"--init", "."}, v.options).exitStatus, 0);
    const ChildResult file =
        runKeldora({"--headless", "--input", "samples/cq-20wpm.wav"}, v.options);
    EXPECT_EQ(piped.out, file.out);
    // Equal outputs could both be empty. This makes sure that the recording was really decoded.
    EXPECT_NE(file.out.find("CQ CQ DE IK2XYZ"), std::string::npos) << file.out;
}

}  // namespace
}  // namespace keldora
