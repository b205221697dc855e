/*
 * Gathers echoed text into words and formats words, run totals and UTC times as text. add starts a
 * word at its first letter and keeps that moment; a blank or line break, or finish at the end of
 * the run, closes it through endWord. wordJsonLine and endJsonLine both build their records with
 * seconds and line, so times are rounded alike and each record ends in LF.
 */
#include "files/decoded_words.h"

#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

namespace keldora {

namespace {

// JSON objects keep their keys in the order written: "type" first.
using Json = nlohmann::ordered_json;

// `value` to 1 / `perUnit`, as the nearest double to that decimal, so that it prints short.
double roundedTo(double value, double perUnit) { return std::round(value * perUnit) / perUnit; }

// rateHz must not be zero. For example, 12345 samples at 8000 Hz are 1.543125 s, written as 1.543.
double seconds(std::int64_t samples, int rateHz) {
    return roundedTo(static_cast<double>(samples) / rateHz, 1000.0);
}

std::string line(const Json& object) {
    // The text is UTF-8 from code page 437, always valid; a bad byte would become U+FFFD.
    std::string text = object.dump(-1, ' ', false, Json::error_handler_t::replace);
    text.push_back('\n');
    return text;
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian), after H. Hinnant's algorithm.
void civilFromDays(std::int64_t days, int& year, int& month, int& day) {
    // Counts from 0000-03-01, so that a leap day falls at the end of its year. Day 0 becomes
    // 719468: era 4, year 369 of it, day 306, month index 10, which is January 1, 1970.
    days += 719468;
    // Rounds down for negative days too, so dayOfEra stays within 0 to 146096.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t dayOfEra = days - era * 146097;
    const std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
}

}  // namespace

std::optional<DecodedWord> WordAssembler::add(std::string_view piece, const WordMoment& now) {
    std::optional<DecodedWord> ended;
    for (const char ch : piece) {
        if (ch == ' ' || ch == '\n' || ch == '\r') {
            // In " \n" the blank ends the word and the break then finds none, so the word is
            // counted once.
            if (auto word = endWord()) {
                ended = std::move(word);
            }
            continue;
        }
        if (!inWord_) {
            inWord_ = true;
            // endWord moved the last word out, so the text must be cleared before reuse.
            word_.text.clear();
            word_.first = now;
        }
        word_.text.push_back(ch);
        // A letter is one code point: count lead bytes, not continuation bytes.
        if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) {
            ++letters_;
        }
    }
    return ended;
}

std::optional<DecodedWord> WordAssembler::finish() { return endWord(); }

std::optional<DecodedWord> WordAssembler::endWord() {
    if (!inWord_) {
        return std::nullopt;
    }
    inWord_ = false;
    ++words_;
    return std::move(word_);
}

std::string wordJsonLine(const DecodedWord& word, int rateHz) {
    Json object;
    object["type"] = "word";
    object["text"] = word.text;
    object["t"] = seconds(word.first.inputSample, rateHz);
    // Values that are not known are left out of the record rather than written as null.
    if (word.first.utcMs) {
        object["utc"] = utcText(*word.first.utcMs);
    }
    if (word.first.pitchHz) {
        object["pitch"] = roundedTo(*word.first.pitchHz, 10.0);
    }
    if (word.first.wpm) {
        object["wpm"] = *word.first.wpm;
    }
    return line(object);
}

std::string endJsonLine(const RunSummary& summary, int rateHz) {
    Json object;
    object["type"] = "end";
    object["samples"] = summary.samplesDecoded;
    object["t"] = seconds(summary.inputSamples, rateHz);
    object["letters"] = summary.letters;
    object["words"] = summary.words;
    object["overruns"] = summary.overruns;
    object["ended"] = summary.ended;
    return line(object);
}

std::string utcText(std::int64_t utcMs) {
    constexpr std::int64_t kDayMs = 86400000;
    // Rounds down, so times before 1970 keep a non-negative time of day: -1 ms is day -1 and
    // 86399999 ms, giving 1969-12-31T23:59:59.999Z.
    const std::int64_t days = (utcMs >= 0 ? utcMs : utcMs - (kDayMs - 1)) / kDayMs;
    const std::int64_t ofDay = utcMs - days * kDayMs;
    int year = 0;
    int month = 0;
    int day = 0;
    civilFromDays(days, year, month, day);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", year, month, day,
                  static_cast<int>(ofDay / 3600000), static_cast<int>(ofDay / 60000 % 60),
                  static_cast<int>(ofDay / 1000 % 60), static_cast<int>(ofDay % 1000));
    return text;
}

}  // namespace keldora
