// readBlasterPort on any value, against a parse written the other way round: find the first
// position that starts a field with the letter A, then read hexadecimal digits from there.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "pc/sampler.h"

namespace {

using keldora::fuzz::require;

std::optional<unsigned> hexValue(char ch) {
    const std::string_view digits = "0123456789abcdef";
    const char lower = ch >= 'A' && ch <= 'F' ? static_cast<char>(ch - 'A' + 'a') : ch;
    const std::size_t at = digits.find(lower);
    if (lower == '\0' || at == std::string_view::npos) {
        return std::nullopt;
    }
    return static_cast<unsigned>(at);
}

std::optional<std::uint16_t> referencePort(std::string_view value) {
    if (value.empty()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < value.size(); ++i) {
        const bool fieldStart = i == 0 || value[i - 1] == ' ';
        if (fieldStart && (value[i] == 'A' || value[i] == 'a')) {
            unsigned port = 0;
            for (std::size_t j = i + 1; j < value.size(); ++j) {
                const std::optional<unsigned> digit = hexValue(value[j]);
                if (!digit) {
                    break;
                }
                port = (port * 16 + *digit) % 0x10000;
            }
            return static_cast<std::uint16_t>(port);
        }
    }
    return std::uint16_t{0};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The environment hands over a C string: everything from the first NUL on is invisible.
    const std::string value(reinterpret_cast<const char*>(data), size);
    const std::string_view visible(value.c_str());
    const std::optional<std::uint16_t> port = keldora::readBlasterPort(value.c_str());
    const std::optional<std::uint16_t> expected = referencePort(visible);
    require(port.has_value() == expected.has_value(), "card found exactly for a non-empty value");
    require(!port || *port == *expected, "port equals the reference parse");
    return 0;
}
