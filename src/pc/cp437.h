// Code page 437 and Unicode: glyphs out as UTF-8, typed keys and device names back in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace keldora {

// The code point of the glyph that a code page 437 byte shows on a PC screen; bytes 0x00-0x1F
// and 0x7F give their graphic glyphs (0x1A the right arrow, 0x1B the left arrow), never controls.
char32_t cp437ToUnicode(std::uint8_t byte);

// Appends the UTF-8 encoding of one code page 437 byte's glyph.
void appendCp437AsUtf8(std::string& out, std::uint8_t byte);

// The UTF-8 encoding of a code page 437 text.
std::string cp437ToUtf8(std::string_view text);

// The code page 437 byte (1 to 255) whose glyph is `codePoint`, if there is one.
std::optional<std::uint8_t> unicodeToCp437(char32_t codePoint);

// A UTF-8 text (a device's name) in code page 437: printable ASCII stays, a character of the
// upper half becomes its byte, and anything else (controls, malformed UTF-8, characters with
// no glyph in the upper half) becomes '?'.
std::string utf8ToCp437(std::string_view text);

}  // namespace keldora
