/*
 * Turns decoded words, spots and run totals into text, as JSON lines, a DX-cluster line or a copy
 * line, and reads a centre frequency out of a file name. The plain lines take kHz from radioKhz;
 * word and spot objects take Hz from jsonHz, which goes through radioKhz when the dial is above
 * zero and else gives the bare offset. JSON keys come out in the order they are set. No state is
 * kept between calls.
 */
#include "band/spot_line.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

namespace keldora {

namespace {

bool isSeparator(char c) { return c == '_' || c == '-' || c == ' '; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A number and its unit at `at` of `name`, up to a separator or the end: kHz, or nullopt.
std::optional<double> fieldKhz(std::string_view name, std::size_t at) {
    std::size_t i = at;
    while (i < name.size() && isDigit(name[i])) {
        ++i;
    }
    if (i == at) {
        return std::nullopt;
    }
    // The point belongs to the number just when a digit follows, so 14.03MHz reads as 14.03.
    if (i + 1 < name.size() && name[i] == '.' && isDigit(name[i + 1])) {
        for (++i; i < name.size() && isDigit(name[i]); ++i) {
        }
    }
    // Sixteen characters at most keep std::stod well inside the range of a double, so a long digit
    // run in a name gives nullopt and not an exception.
    constexpr std::size_t kLongestNumber = 16;
    if (i - at > kLongestNumber) {
        return std::nullopt;
    }
    const double value = std::stod(std::string(name.substr(at, i - at)));
    if (i < name.size() && name[i] == ' ') {
        ++i;
    }
    // Plain Hz is the default: 14030000Hz gives 14030, and 14.03MHz times 1000 gives the same.
    double toKhz = 0.001;
    if (i < name.size() && (name[i] == 'k' || name[i] == 'K')) {
        toKhz = 1.0;
        ++i;
    } else if (i < name.size() && (name[i] == 'm' || name[i] == 'M')) {
        toKhz = 1000.0;
        ++i;
    }
    // The length test comes first, as it guards both index reads.
    if (i + 2 > name.size() || (name[i] != 'h' && name[i] != 'H') ||
        (name[i + 1] != 'z' && name[i + 1] != 'Z')) {
        return std::nullopt;
    }
    i += 2;
    // A point may follow the unit so that a file extension can; a letter or digit there refuses
    // the field.
    if (i < name.size() && !isSeparator(name[i]) && name[i] != '.') {
        return std::nullopt;
    }
    return value * toKhz;
}

}  // namespace

std::optional<double> centreKhzFromFileName(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    std::optional<double> centre;
    for (std::size_t at = 0; at < name.size(); ++at) {
        // Fields start at the name's start or after a separator, so the 030kHz inside 14030kHz is
        // not tried.
        if (at > 0 && !isSeparator(name[at - 1])) {
            continue;
        }
        const std::optional<double> khz = fieldKhz(name, at);
        if (khz && *khz > 0.0) {
            // A later field replaces an earlier one: rec_7MHz_14030kHz.wav gives 14030.
            centre = khz;
        }
    }
    return centre;
}

namespace {

using Json = nlohmann::ordered_json;

// perUnit is steps per unit: 1000 keeps three decimals, while 0.1 rounds to tens, 14025314
// becoming 14025310.
double roundedTo(double value, double perUnit) { return std::round(value * perUnit) / perUnit; }

std::string jsonLine(const Json& object) {
    // Bytes that are not valid UTF-8 are replaced; the default handler would throw on them.
    return object.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace

double jsonHz(const DialFrequency& dial, double offsetHz) {
    const double hz = dial.dialKhz > 0.0 ? radioKhz(dial, offsetHz) * 1000.0 : offsetHz;
    return roundedTo(hz, 0.1);
}

std::string wordJsonLine(const CopyWord& word, const DialFrequency& dial, std::string_view utc) {
    Json object;
    object["type"] = "word";
    object["text"] = word.text;
    object["t"] = roundedTo(word.timeS, 1000.0);
    if (!utc.empty()) {
        object["utc"] = utc;
    }
    object["freq"] = jsonHz(dial, word.offsetHz);
    if (word.wpm) {
        object["wpm"] = std::lround(*word.wpm);
    }
    object["snr"] = roundedTo(word.snrDb, 10.0);
    return jsonLine(object);
}

std::string spotJsonLine(const Spot& spot, const DialFrequency& dial, std::string_view utc) {
    Json object;
    object["type"] = "spot";
    object["call"] = spot.call;
    object["freq"] = jsonHz(dial, spot.offsetHz);
    object["snr"] = std::lround(spot.snrDb);
    object["wpm"] = std::lround(spot.wpm);
    object["kind"] = spotKindName(spot.kind);
    object["t"] = roundedTo(spot.timeS, 1000.0);
    if (!utc.empty()) {
        object["utc"] = utc;
    }
    return jsonLine(object);
}

std::string skimEndJsonLine(const SkimmerCounts& counts, double timeS, std::string_view ended,
                            std::optional<std::uint64_t> overruns) {
    Json object;
    object["type"] = "end";
    object["t"] = roundedTo(timeS, 1000.0);
    object["channels"] = counts.channelsOpened;
    object["words"] = counts.words;
    object["spots"] = counts.spots;
    if (overruns) {
        object["overruns"] = *overruns;
    }
    object["ended"] = ended;
    return jsonLine(object);
}

double radioKhz(const DialFrequency& dial, double offsetHz) {
    // On the lower sideband a higher audio pitch is a lower radio frequency: dial 14030 and offset
    // 700 give 14029.3.
    return dial.dialKhz + (dial.lowerSideband ? -offsetHz : offsetHz) / 1000.0;
}

std::string formatSpotLine(const Spot& spot, const std::string& spotter, const DialFrequency& dial,
                           std::int64_t startUtcMs) {
    const std::string head = "DX de " + spotter + "-#:";
    std::string call = spot.call;
    // Pads to 13 characters, and a call of 13 or more still gets one blank before CW.
    call.resize(std::max<std::size_t>(call.size() + 1, 13), ' ');
    constexpr std::int64_t kDayMs = 86'400'000;
    // The second modulo brings a start before 1970 into the day: -1000 ms becomes 86399 s.
    const double ofDayS = static_cast<double>((startUtcMs % kDayMs + kDayMs) % kDayMs) / 1000.0;
    // Minutes may run past the day's end; the modulo in the print wraps them, so 1441 prints as
    // 0001Z.
    const auto minutes = static_cast<long>(std::floor((ofDayS + std::max(spot.timeS, 0.0)) / 60.0));
    char line[160];
    std::snprintf(line, sizeof line, "%-16s%10.1f  %sCW%5ld dB%4ld WPM  %-8s%02ld%02ldZ",
                  head.c_str(), radioKhz(dial, spot.offsetHz), call.c_str(),
                  std::lround(spot.snrDb), std::lround(spot.wpm),
                  std::string(spotKindName(spot.kind)).c_str(), minutes / 60 % 24, minutes % 60);
    return line;
}

std::string formatCopyLine(const CopyLine& line, const DialFrequency& dial) {
    char frequency[32];
    std::snprintf(frequency, sizeof frequency, "%.2f", radioKhz(dial, line.offsetHz));
    return std::string(frequency) + "  " + line.text;
}

}  // namespace keldora
