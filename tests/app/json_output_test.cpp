// The program's --format json output read back with a JSON parser: one object a decoded word,
// the same words as the text output, times that grow, and one end record.
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "signal/keyed_tone.h"
#include "support/child_process.h"
#include "support/run_folder.h"
#include "support/wav_file.h"

namespace keldora {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using test::ChildResult;
using test::RunFolder;

// Copies the samples byte for byte, zero bytes included, because the range constructor does not
// stop at a terminator. The child's standard input is given as a std::string.
std::string asString(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Every line of the output parsed; a line that is not one JSON object fails the test.
std::vector<Json> jsonLines(const std::string& out) {
    std::vector<Json> lines;
    std::size_t start = 0;
    while (start < out.size()) {
        const std::size_t end = out.find('\n', start);
        // EXPECT rather than ASSERT, since a fatal assertion can only return from a void function.
        // The failure is recorded and the rest is still parsed.
        EXPECT_NE(end, std::string::npos) << "every line ends with LF";
        // Without a final LF, end is npos and the length is huge. substr cuts it to what is left,
        // so the last piece is still looked at.
        const std::string line = out.substr(start, end - start);
        // npos + 1 would wrap round to 0 and read the output again for ever, so a missing LF ends
        // the loop instead.
        start = end == std::string::npos ? out.size() : end + 1;
        // With exceptions off, a malformed line gives a discarded value, which is not an object.
        // The next check then fails and prints the line, where a throw would hide it.
        const Json j = Json::parse(line, nullptr, false);
        EXPECT_TRUE(j.is_object()) << line;
        lines.push_back(j);
    }
    return lines;
}

// The words of the text output: what lies between blanks and line breaks.
std::vector<std::string> wordsOf(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    // The added blank closes a last word that nothing follows: "CQ DE" gives "CQ" at its own blank
    // and "DE" at the added one.
    for (const char ch : text + " ") {
        if (ch == ' ' || ch == '\n') {
            // Blanks or line breaks in a row leave the word empty, and no empty word is kept.
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word.push_back(ch);
        }
    }
    return words;
}

// Letters of UTF-8 text, blanks and line breaks left out.
std::int64_t lettersOf(const std::string& text) {
    std::int64_t letters = 0;
    for (const char ch : text) {
        // A UTF-8 continuation byte has the top bits 10, so only the first byte of a character
        // counts. "È" is C3 88: C3 & C0 is C0 and counts, 88 & C0 is 80 and does not, which makes
        // one letter.
        if (ch != ' ' && ch != '\n' && (static_cast<unsigned char>(ch) & 0xC0) != 0x80) {
            ++letters;
        }
    }
    return letters;
}

// The caller owns the folder and it outlives the run, so the log can be read from it afterwards.
// The input is stored in the folder's own options, which is why it is not const.
ChildResult runKeldora(const std::vector<std::string>& args, const std::string& input,
                       RunFolder& f) {
    f.options.input = input;
    return test::runChild(test::keldoraBinary(), args, f.options);
}

TEST(JsonOutput, HoldsTheWordsOfTheTextOutputInOrderAndAnEndRecord) {
    KeyedToneSettings weak;  // past the default window and below its threshold: --auto only
    weak.wpm = 28;
    weak.pitchHz = 2200;
    weak.amplitude = 0.1;
    weak.noiseRms = 0.02;
    weak.leadingSilenceS = 1.0;
    weak.trailingSilenceS = 1.0;
    const std::string sample = (test::sourceDir() / "samples" / "cq-20wpm.wav").string();
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        // Chooses what is expected of the records: a pitch in each word with --auto and in none
        // without it, and how the end time relates to the sample count.
        bool automatic;
    };
    const std::vector<Case> cases = {
        {"the shipped sample", {"--input", sample}, "", false},
        {"keyed tone on standard input",
         {"--input", "-"},
         asString(test::keyedBytes("CQ CQ DE IK2XYZ = TNX FER CALL 73 K", 0.3, 0.2)),
         false},
        {"automatic mode at a high pitch",
         {"--auto", "--input", "-"},
         asString(synthesizeKeyedBytes(
             weak, "CQ CQ DE IK2XYZ IK2XYZ PSE K = RST 579 NAME PAOLO QTH ROMA")),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--headless"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // Each run has a folder of its own. The log grows from run to run, so a shared one would
        // hold both texts and the comparison below would mean nothing.
        RunFolder textFolder;
        const ChildResult text = runKeldora(args, c.input, textFolder);
        ASSERT_EQ(text.exitStatus, 0) << text.err;
        // Added to the arguments of the text run, so that the two runs differ in the output format
        // alone.
        args.insert(args.end(), {"--format", "json"});
        RunFolder jsonFolder;
        const ChildResult json = runKeldora(args, c.input, jsonFolder);
        ASSERT_EQ(json.exitStatus, 0) << json.err;
        EXPECT_EQ(json.err, "");
        EXPECT_EQ(jsonFolder.folder.read("keldora.txt"), textFolder.folder.read("keldora.txt"))
            << "the log is the same whatever the output";

        const std::vector<Json> lines = jsonLines(json.out);
        // At least one word and the end record. The accesses to the last line and the one before
        // it rely on this.
        ASSERT_GE(lines.size(), 2u) << json.out;
        std::vector<std::string> words;
        // Below zero, so that a first word at t = 0 would still pass the strict comparison.
        double lastT = -1.0;
        // Stops before the last line, which is checked apart as the end record. An end record any
        // earlier fails the type check.
        for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
            const Json& word = lines[i];
            ASSERT_EQ(word.at("type"), "word") << word;
            words.push_back(word.at("text").get<std::string>());
            const double t = word.at("t").get<double>();
            EXPECT_GT(t, lastT) << word;
            lastT = t;
            EXPECT_FALSE(word.contains("utc")) << "a file has no wall-clock time";
            EXPECT_EQ(word.contains("pitch"), c.automatic) << word;
            if (c.automatic) {
                EXPECT_NEAR(word.at("pitch").get<double>(), weak.pitchHz, 3.0) << word;
                // The speed may be missing from early words, while it is not yet known. The check
                // after the loop demands it of the last word.
                if (word.contains("wpm")) {
                    EXPECT_NEAR(word.at("wpm").get<int>(), weak.wpm, 3) << word;
                }
            }
        }
        // Compares whole lists, so a lost, doubled or swapped word fails. The count after it keeps
        // two nearly empty outputs from passing as equal.
        EXPECT_EQ(words, wordsOf(text.out)) << text.out;
        EXPECT_GE(words.size(), 8u) << "the text was decoded";
        if (c.automatic) {
            // The last line is the end record, so the one before it is the last word.
            EXPECT_TRUE(lines[lines.size() - 2].contains("wpm")) << "the speed is known by then";
        }

        const Json& end = lines.back();
        EXPECT_EQ(end.at("type"), "end");
        EXPECT_EQ(end.at("ended"), "end-of-input");
        // The totals are checked against two sources: the words against the JSON lines just read,
        // the letters against the text run.
        EXPECT_EQ(end.at("words").get<std::size_t>(), words.size());
        EXPECT_EQ(end.at("letters").get<std::int64_t>(), lettersOf(text.out));
        EXPECT_EQ(end.at("overruns"), 0);
        const auto samples = end.at("samples").get<std::int64_t>();
        EXPECT_GT(samples, 0);
        // With --auto, t also counts the lead-in the stage left out.
        if (c.automatic) {
            EXPECT_GE(end.at("t").get<double>(), static_cast<double>(samples) / 22050.0 - 0.001);
        } else {
            // At 22050 samples a second, 220500 samples must give t = 10.0, within a millisecond.
            EXPECT_NEAR(end.at("t").get<double>(), static_cast<double>(samples) / 22050.0, 0.001);
        }
        EXPECT_GE(end.at("t").get<double>(), lastT);
    }
}

TEST(JsonOutput, WordsOnAFileAreTimedFromItsStart) {
    // The same text after 5 s more of silence: every word comes 5 s later, and --auto, which
    // leaves the silence out of what it decodes, still tells the input's time.
    const std::string text = "TEST DE IK2XYZ";
    std::vector<double> times[2][2];  // [automatic][later]
    for (const bool automatic : {false, true}) {
        for (const double leadingS : {1.0, 6.0}) {
            RunFolder f;
            test::writeWavU8(f.folder / "cq.wav", test::keyedBytes(text, leadingS, 0.5), 22050);
            // The relative name is looked up in the folder the program starts in, where the
            // recording was just written.
            std::vector<std::string> args = {"--headless", "--format", "json", "--input", "cq.wav"};
            if (automatic) args.push_back("--auto");
            const ChildResult r = runKeldora(args, "", f);
            ASSERT_EQ(r.exitStatus, 0) << r.err;
            for (const Json& line : jsonLines(r.out)) {
                // Words that read "@" are left out, so that the three keyed words line up by index
                // in the four lists.
                if (line.at("type") == "word" && line.at("text") != "@") {
                    times[automatic][leadingS > 1.0].push_back(line.at("t").get<double>());
                }
            }
        }
    }
    for (const bool automatic : {false, true}) {
        SCOPED_TRACE(automatic ? "--auto" : "fixed");
        // Fatal, because the loop below indexes both lists up to 2.
        ASSERT_EQ(times[automatic][0].size(), 3u);
        ASSERT_EQ(times[automatic][1].size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            // A word at 2.0 s after the short lead-in must come at 7.0 s after the long one, give
            // or take 0.05 s. The next check holds the --auto times to the fixed ones, which a
            // shift common to both --auto runs would otherwise escape.
            EXPECT_NEAR(times[automatic][1][i] - times[automatic][0][i], 5.0, 0.05) << i;
            EXPECT_NEAR(times[automatic][0][i], times[false][0][i], 0.1) << i;
        }
    }
}

TEST(JsonOutput, AStopSignalEndsWithTheLastWordAndSaysSo) {
    RunFolder f;
    f.options.input = asString(test::keyedBytes("PARIS PARIS"));
    // The input never reaches its end, so only the signal can finish the run and the end record
    // must say so.
    f.options.keepInputOpen = true;
    test::Child child(test::keldoraBinary(), {"--headless", "--format", "json", "--input", "-"},
                      f.options);
    // The quoted word appears once the first PARIS is complete. The second may still be on its way
    // through the decoder.
    ASSERT_TRUE(child.waitForOutput("\"PARIS\"", 20s));
    // Leaves time for the rest of the input to be decoded. A signal sent at once could cut the
    // second word short.
    std::this_thread::sleep_for(300ms);
    child.signal(SIGTERM);
    const ChildResult r = child.end();
    EXPECT_EQ(r.exitStatus, 0);
    const std::vector<Json> lines = jsonLines(r.out);
    // Two words and the end record. The line before the last is thus the second PARIS, whose final
    // letter comes out only at the stop.
    ASSERT_GE(lines.size(), 3u) << r.out;
    EXPECT_EQ(lines[lines.size() - 2].at("text"), "PARIS") << "the flushed letter ends the word";
    EXPECT_EQ(lines.back().at("type"), "end");
    EXPECT_EQ(lines.back().at("ended"), "signal");
}

}  // namespace
}  // namespace keldora
