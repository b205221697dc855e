/*
 * Converts between code page 437 bytes and Unicode, with two glyph tables as the single source for
 * both directions. Output goes from byte to code point to UTF-8; input decodes UTF-8 and then
 * searches the same mapping backwards. No state is kept between calls. Input is narrower than
 * output: the low graphic glyphs can be written out as UTF-8, but reading them back as text gives
 * '?'.
 */
#include "pc/cp437.h"

#include <array>

namespace keldora {

namespace {

// Glyphs of bytes 0x00-0x1F as a PC screen shows them (0x00 is an empty cell).
constexpr std::array<char16_t, 32> kLow{
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};

// Indexed by byte - 0x80, so the order is the mapping: 0x80 gives 0x00C7 and 0xFF gives 0x00A0.
constexpr std::array<char16_t, 128> kHigh{
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

}  // namespace

char32_t cp437ToUnicode(std::uint8_t byte) {
    if (byte < 0x20) {
        return kLow[byte];
    }
    // 0x7F lies outside both tables and would otherwise pass through as the DEL control.
    if (byte == 0x7F) {
        return 0x2302;
    }
    if (byte < 0x80) {
        return byte;
    }
    return kHigh[static_cast<std::size_t>(byte - 0x80)];
}

// Byte 0x82 is 0x00E9 and takes two bytes, 0xC3 0xA9; byte 0x1A is 0x2192 and takes three, 0xE2
// 0x86 0x92. Three are enough, because the tables hold 16-bit values.
void appendCp437AsUtf8(std::string& out, std::uint8_t byte) {
    const char32_t cp = cp437ToUnicode(byte);
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string cp437ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // The cast keeps bytes from 0x80 up positive where char is signed.
        appendCp437AsUtf8(out, static_cast<std::uint8_t>(ch));
    }
    return out;
}

std::optional<std::uint8_t> unicodeToCp437(char32_t codePoint) {
    // Starts at 1 because byte 0 shares the blank glyph with 0x20; from 0, a space would come back
    // as a zero byte.
    for (int byte = 1; byte < 256; ++byte) {
        if (cp437ToUnicode(static_cast<std::uint8_t>(byte)) == codePoint) {
            return static_cast<std::uint8_t>(byte);
        }
    }
    return std::nullopt;
}

std::string utf8ToCp437(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<std::uint8_t>(text[i]);
        if (lead >= 0x20 && lead < 0x7F) {
            out += static_cast<char>(lead);
            ++i;
            continue;
        }
        // Length 1 marks a byte that cannot lead a sequence here: a control, 0x7F, a stray
        // continuation byte or 0xF8 and above.
        std::size_t length = 1;
        char32_t cp = 0;
        if (lead >= 0xC0 && lead < 0xE0) {
            length = 2;
            cp = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead < 0xF0) {
            length = 3;
            cp = lead & 0x0Fu;
        } else if (lead >= 0xF0 && lead < 0xF8) {
            length = 4;
            cp = lead & 0x07u;
        }
        // The size check comes first, so the loop below never reads past the end of a truncated
        // sequence.
        bool valid = length > 1 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<std::uint8_t>(text[i + k]);
            valid = (next & 0xC0u) == 0x80u;
            cp = (cp << 6) | (next & 0x3Fu);
        }
        char glyph = '?';
        if (valid) {
            // Only the upper half: a name never brings controls or an overlong ASCII letter.
            const auto byte = unicodeToCp437(cp);
            if (byte && *byte >= 0x80) {
                glyph = static_cast<char>(*byte);
            }
        }
        out += glyph;
        // A malformed sequence gives up only its lead byte, and the next byte is examined afresh:
        // 0xC3 0x41 becomes "?A". A well-formed character without a byte is skipped whole, for one
        // '?'.
        i += valid ? length : 1;
    }
    return out;
}

}  // namespace keldora
