/*
 * Checks the conversions between code page 437 bytes, Unicode and UTF-8 in both directions. The
 * loops over byte values take a code point from cp437ToUnicode and hold the UTF-8 writer and the
 * reverse lookup to it, so the fixed pairs in KnownGlyphs are what anchor that answer. A small
 * decoder reads the written UTF-8 back without using the converter under test.
 */
#include "pc/cp437.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

namespace keldora {
namespace {

// Decodes one UTF-8 sequence from the front of `text`; 0xFFFFFFFF when it is malformed.
char32_t decodeUtf8(const std::string& text, std::size_t& used) {
    // The cast keeps bytes from 0x80 up positive where char is signed; the range comparisons below
    // rely on it.
    const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    if (text.empty()) {
        return 0xFFFFFFFF;
    }
    if (b(0) < 0x80) {
        used = 1;
        return b(0);
    }
    // Length 0 marks a continuation byte, 0x80 to 0xBF, which cannot start a sequence.
    const std::size_t length = b(0) >= 0xF0 ? 4 : b(0) >= 0xE0 ? 3 : b(0) >= 0xC0 ? 2 : 0;
    if (length == 0 || text.size() < length) {
        return 0xFFFFFFFF;
    }
    // The shift leaves the payload bits of the lead byte. For E2 86 92 the mask is 0x7F >> 3 =
    // 0x0F, and cp goes 0x2, 0x86, 0x2192.
    char32_t cp = b(0) & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((b(i) & 0xC0) != 0x80) {
            return 0xFFFFFFFF;
        }
        cp = (cp << 6) | (b(i) & 0x3F);
    }
    used = length;
    return cp;
}

TEST(Cp437, KnownGlyphs) {
    struct Case {
        std::uint8_t byte;
        char32_t cp;
    };
    for (const Case& c :
         {Case{0x00, 0x20},   Case{0x01, 0x263A}, Case{0x1A, 0x2192}, Case{0x1B, 0x2190},
          Case{0x1F, 0x25BC}, Case{0x20, 0x20},   Case{'A', 'A'},     Case{0x7E, 0x7E},
          Case{0x7F, 0x2302}, Case{0x80, 0xC7},   Case{0x85, 0xE0},   Case{0x9A, 0xDC},
          Case{0x9E, 0x20A7}, Case{0xB0, 0x2591}, Case{0xC4, 0x2500}, Case{0xDB, 0x2588},
          Case{0xE1, 0xDF},   Case{0xF9, 0x2219}, Case{0xFA, 0xB7},   Case{0xFE, 0x25A0},
          Case{0xFF, 0xA0}}) {
        SCOPED_TRACE(static_cast<int>(c.byte));
        EXPECT_EQ(cp437ToUnicode(c.byte), c.cp);
    }
}

// Every byte gives a visible glyph, never a control, as well-formed UTF-8; only 0x00 shares
// its glyph (the blank) with another byte.
TEST(Cp437, EveryByteIsOneGlyphInWellFormedUtf8) {
    std::set<char32_t> seen;
    for (int value = 0; value < 256; ++value) {
        SCOPED_TRACE(value);
        const auto byte = static_cast<std::uint8_t>(value);
        const char32_t cp = cp437ToUnicode(byte);
        EXPECT_FALSE(cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) << "a control";
        // 0x00 and 0x20 both give U+0020, so 0x00 is kept out of the set, which then ends with 255
        // members.
        if (value != 0) {
            EXPECT_TRUE(seen.insert(cp).second) << "a glyph given twice";
        }
        std::string utf8;
        appendCp437AsUtf8(utf8, byte);
        std::size_t used = 0;
        EXPECT_EQ(decodeUtf8(utf8, used), cp);
        // Catches bytes written after a good first sequence; used is still 0 if decoding failed.
        EXPECT_EQ(used, utf8.size());
    }
    EXPECT_EQ(seen.size(), 255u);
}

TEST(Cp437, ATextIsConvertedByteByByte) {
    EXPECT_EQ(cp437ToUtf8("A\x85 \x1A"), "A\xC3\xA0 \xE2\x86\x92");
    EXPECT_EQ(cp437ToUtf8(""), "");
}

TEST(Cp437, EveryGlyphLeadsBackToItsByte) {
    // The reverse lookup can give just one byte for the blank, and the loop expects 0x20, so 0x00
    // is left out.
    for (int value = 1; value < 256; ++value) {
        const auto byte = static_cast<std::uint8_t>(value);
        EXPECT_EQ(unicodeToCp437(cp437ToUnicode(byte)), byte) << value;
    }
    EXPECT_EQ(unicodeToCp437(U'\u20AC'), std::nullopt);  // the euro sign has no glyph
}

TEST(Cp437, DeviceNamesInUtf8BecomeCodePage437) {
    struct Case {
        const char* name;
        std::string_view utf8;
        std::string_view cp437;
    };
    // A broken sequence costs one question mark, and the byte that broke it is read afresh: E2 41
    // gives ?A.
    const Case cases[] = {
        {"ASCII stays", "USB Audio: hw:1,0", "USB Audio: hw:1,0"},
        {"upper half", "Sch\xC3\xB6ne Ger\xC3\xA4t", "Sch\x94ne Ger\x84t"},
        {"three-byte glyph", "\xE2\x96\x91", "\xB0"},
        {"no glyph", "\xE2\x82\xAC 5", "? 5"},
        {"lower-half glyph is not taken", "\xE2\x98\xBA", "?"},
        {"overlong ASCII", "\xC1\x81", "?"},
        {"controls", "a\tb\x7F", "a?b?"},
        {"cut short", "ab\xC3", "ab?"},
        {"stray continuation", "\x80x", "?x"},
        {"broken sequence", "\xE2\x41", "?A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf8ToCp437(c.utf8), c.cp437);
    }
}

}  // namespace
}  // namespace keldora
