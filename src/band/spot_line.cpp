#include "band/spot_line.h"

#include <cmath>
#include <cstdio>
#include <regex>

namespace keldora {

std::optional<double> centreKhzFromFileName(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
    // A number and its unit as a field of the name, between separators.
    static const std::regex field(R"((?:^|[_\- ])(\d+(?:\.\d+)?) ?([kKmM]?)[hH][zZ](?=$|[_\-. ]))");
    std::optional<double> centre;
    for (auto it = std::sregex_iterator(name.begin(), name.end(), field);
         it != std::sregex_iterator(); ++it) {
        const double value = std::stod((*it)[1].str());
        const std::string unit = (*it)[2].str();
        const double khz = unit.empty()                 ? value / 1000.0
                           : unit == "k" || unit == "K" ? value
                                                        : value * 1000.0;
        if (khz > 0.0) {
            centre = khz;
        }
    }
    return centre;
}

double radioKhz(const DialFrequency& dial, double offsetHz) {
    return dial.dialKhz + (dial.lowerSideband ? -offsetHz : offsetHz) / 1000.0;
}

std::string formatSpotLine(const Spot& spot, const std::string& spotter,
                           const DialFrequency& dial) {
    const std::string head = "DX de " + spotter + "-#:";
    std::string call = spot.call;
    call.resize(std::max<std::size_t>(call.size() + 1, 13), ' ');
    const auto minutes = static_cast<long>(std::floor(std::max(spot.timeS, 0.0) / 60.0));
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
