// Code page 437 to Unicode, for everything that leaves the system as UTF-8.
#pragma once

#include <cstdint>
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

}  // namespace keldora
