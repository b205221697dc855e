/*
 * Reads a port number out of a settings string, and separately refills a sample block from its
 * source while keeping a running count of the samples in earlier blocks.
 */
#include "pc/sampler.h"

#include <algorithm>
#include <string_view>

namespace keldora {

namespace {

int hexDigit(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    return -1;
}

}  // namespace

// "A220 I5" gives 0x220 (544): 2, then 2 * 16 + 2 = 34, then 34 * 16 + 0. The first A field wins.
// Null or empty text gives nullopt, text without an A field gives 0.
std::optional<std::uint16_t> readBlasterPort(const char* blasterValue) {
    if (blasterValue == nullptr || *blasterValue == '\0') {
        return std::nullopt;
    }
    // Fields are separated by blanks; the A field starts with its letter.
    const std::string_view value(blasterValue);
    std::size_t at = 0;
    while (at < value.size()) {
        while (at < value.size() && value[at] == ' ') ++at;
        if (at < value.size() && (value[at] == 'A' || value[at] == 'a')) {
            std::uint16_t port = 0;
            for (std::size_t i = at + 1; i < value.size(); ++i) {
                const int digit = hexDigit(value[i]);
                if (digit < 0) break;
                port = static_cast<std::uint16_t>(port * 16 + digit);  // wraps in 16 bits
            }
            return port;
        }
        while (at < value.size() && value[at] != ' ') ++at;
    }
    return std::uint16_t{0};
}

bool refillSamples(Sampler& sampler) {
    // Must precede the reset of end. The whole old block is counted, so call this only once it is
    // used up.
    sampler.takenBefore += static_cast<std::int64_t>(sampler.end);
    sampler.next = 0;
    sampler.end = 0;
    if (sampler.ended || sampler.source == nullptr) {
        sampler.ended = true;
        return false;
    }
    // A blockSamples of 0 still asks for one sample, since an empty read would count as the end.
    const std::size_t want = std::clamp<std::size_t>(sampler.blockSamples, 1, sampler.block.size());
    const std::size_t got = sampler.source->readBlock(std::span(sampler.block.data(), want));
    if (got == 0) {
        sampler.ended = true;
        return false;
    }
    sampler.end = std::min(got, want);
    return true;
}

}  // namespace keldora
