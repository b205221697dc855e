// Words from the log's echo, their JSON lines read back with a JSON parser, and UTC times.
#include "files/decoded_words.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace keldora {
namespace {

using Json = nlohmann::json;

// Sets only the sample position. The other fields keep their defaults, so a word made from it
// alone has no utc, pitch or wpm in its JSON line.
WordMoment at(std::int64_t samples) {
    WordMoment moment;
    moment.inputSample = samples;
    return moment;
}

// One echo string as passed to a single add call. It may hold a letter and the line feed after it,
// as in "B\n".
struct Piece {
    std::string text;
    std::int64_t samples;
};

struct Word {
    std::string text;
    std::int64_t samples;  // at its first letter
    // EXPECT_EQ needs this to compare whole vectors, so text, position, order and number of words
    // are checked at once.
    bool operator==(const Word&) const = default;
};

// The words a whole echo makes, the last one taken at the end.
std::vector<Word> wordsOf(const std::vector<Piece>& pieces, WordAssembler& words) {
    std::vector<Word> out;
    for (const Piece& p : pieces) {
        // A word comes out on the piece that ends it but carries the moment of its first letter: C
        // at 10, Q at 20 and a gap at 30 give CQ at 10.
        if (const auto word = words.add(p.text, at(p.samples))) {
            out.push_back({word->text, word->first.inputSample});
        }
    }
    // A run may stop without a gap, so the word still being built has to be fetched here. After a
    // closing gap there is none, and nothing is added.
    if (const auto word = words.finish()) {
        out.push_back({word->text, word->first.inputSample});
    }
    return out;
}

TEST(WordAssembler, WordsAreTheLettersBetweenGapsAndLineBreaks) {
    struct Case {
        const char* name;
        std::vector<Piece> pieces;
        std::vector<Word> words;
        std::int64_t letters;
    };
    const std::vector<Case> cases = {
        {"two words",
         {{"C", 10}, {"Q", 20}, {" ", 30}, {"D", 40}, {"E", 50}, {" ", 60}},
         {{"CQ", 10}, {"DE", 40}},
         4},
        {"the last word ends with the run", {{"K", 5}}, {{"K", 5}}, 1},
        {"a letter that ends the line ends its word",
         {{"A", 1}, {"B\n", 2}, {"C", 3}},
         {{"AB", 1}, {"C", 3}},
         3},
        {"a gap that ends the line", {{"A", 1}, {" \n", 2}, {"B", 3}}, {{"A", 1}, {"B", 3}}, 2},
        {"gaps in a row make no empty word",
         {{" ", 1}, {"A", 2}, {" ", 3}, {" \n", 4}, {" ", 5}},
         {{"A", 2}},
         1},
        {"nothing decoded", {{" ", 1}}, {}, 0},
        {"a letter of two UTF-8 bytes counts once",
         {{"P", 1}, {"\xC3\xA8", 2}, {"@", 3}},
         {{"P\xC3\xA8@", 1}},
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The counts add up over an assembler's life, so each case needs a new one.
        WordAssembler words;
        EXPECT_EQ(wordsOf(c.pieces, words), c.words);
        EXPECT_EQ(words.letters(), c.letters);
        EXPECT_EQ(words.words(), static_cast<std::int64_t>(c.words.size()));
        // wordsOf has already called finish once, so this is the second call and must come back
        // empty.
        EXPECT_FALSE(words.finish().has_value()) << "finish gives the last word once";
    }
}

TEST(WordJson, AWordIsOneObjectOnOneLineWithOnlyTheFieldsItHas) {
    DecodedWord plain{"CQ", at(272097)};  // 12.34 s at 22050 Hz, to the millisecond
    const std::string line = wordJsonLine(plain, 22050);
    ASSERT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    EXPECT_EQ(line, "{\"type\":\"word\",\"text\":\"CQ\",\"t\":12.34}\n");

    // 1000 samples at 8000 Hz are 0.125 s, and the pitch of 699.96 is expected back rounded to
    // 700.
    DecodedWord live{"DE", at(1000)};
    live.first.utcMs = 1797930902120;
    live.first.pitchHz = 699.96;
    live.first.wpm = 21;
    const Json j = Json::parse(wordJsonLine(live, 8000));
    EXPECT_EQ(j.at("type"), "word");
    EXPECT_EQ(j.at("text"), "DE");
    EXPECT_DOUBLE_EQ(j.at("t").get<double>(), 0.125);
    EXPECT_EQ(j.at("utc"), "2026-12-22T09:15:02.120Z");
    EXPECT_DOUBLE_EQ(j.at("pitch").get<double>(), 700.0);
    EXPECT_EQ(j.at("wpm"), 21);
    // Six are type, text, t, utc, pitch and wpm; the count catches a field that the checks above
    // do not name.
    EXPECT_EQ(j.size(), 6u);
}

TEST(WordJson, QuotesBackslashesAndLettersBeyondAsciiComeBackAsSent) {
    for (const std::string text : {"\"", "\\", "A\"B\\C", "P\xC3\xA8", "\x7F"}) {
        SCOPED_TRACE(text);
        const std::string line = wordJsonLine(DecodedWord{text, at(0)}, 22050);
        // A reader splits the output at line feeds, so the only one may be the last character.
        EXPECT_EQ(line.find('\n'), line.size() - 1);
        EXPECT_EQ(Json::parse(line).at("text").get<std::string>(), text);
    }
}

TEST(WordJson, TheEndRecordCountsTheRun) {
    RunSummary summary;
    // 737793 samples / 22050 Hz = 33.46 s, the t expected below.
    summary.samplesDecoded = 737793;
    summary.inputSamples = 737793;
    summary.letters = 42;
    summary.words = 14;
    summary.overruns = 3;
    summary.ended = "end-of-input";
    const std::string line = endJsonLine(summary, 22050);
    // Comparing the raw text also pins the field order and number format, which a parser would
    // hide.
    EXPECT_EQ(line,
              "{\"type\":\"end\",\"samples\":737793,\"t\":33.46,\"letters\":42,\"words\":14,"
              "\"overruns\":3,\"ended\":\"end-of-input\"}\n");
}

TEST(UtcText, IsoDatesWithMilliseconds) {
    struct Case {
        std::int64_t ms;
        const char* text;
    };
    // The edges are the last millisecond of a leap day, the day after 29 February in a century
    // year that is a leap year, and a time before 1970: -1 must borrow from the day before and
    // give .999, not a negative part.
    const Case cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {1797930902120, "2026-12-22T09:15:02.120Z"},
        {1709251199999, "2024-02-29T23:59:59.999Z"},
        {951868800000, "2000-03-01T00:00:00.000Z"},
        {-1, "1969-12-31T23:59:59.999Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(utcText(c.ms), c.text);
    }
}

}  // namespace
}  // namespace keldora
