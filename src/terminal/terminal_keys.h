// Turns the bytes that a terminal in raw mode sends for keys into BIOS key codes
// (scan code x 256 + character code), as the PC keyboard with the chosen layout gives them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "pc/key_input.h"

namespace keldora {

// What the keys right of P and the main keyboard's + and - type.
enum class KeyboardLayout { us, it };

// "us" or "it"; anything else has no layout.
std::optional<KeyboardLayout> parseKeyboardLayout(std::string_view name);
// The layout of a locale name such as "it_IT.UTF-8": Italian for "it" locales, else US.
KeyboardLayout defaultKeyboardLayout(std::string_view locale);

// A lone Escape is told from the start of a key sequence by the silence after it: 100 ms,
// long enough for a sequence split over two reads, short enough to go unnoticed.
inline constexpr std::int64_t kEscapeTimeoutNs = 100'000'000;

struct KeyDecoder {
    enum class State : std::uint8_t { ground, escape, csi, csiBracket, ss3, utf8 };

    KeyboardLayout layout = KeyboardLayout::us;
    State state = State::ground;
    // Parameter bytes of the sequence being read; longer sequences are consumed but not kept.
    std::array<char, 16> parameters{};
    std::size_t parameterCount = 0;
    bool parametersOverflowed = false;
    // UTF-8 character being read.
    char32_t codePoint = 0;
    char32_t codePointMinimum = 0;  // smaller values are overlong encodings
    int continuationBytesLeft = 0;
    std::int64_t lastByteNs = 0;  // arrival of the last byte of an unfinished sequence
};

// Decodes `bytes`, which arrived at `nowNs`, and queues the codes of the keys they complete.
// An unfinished sequence left from earlier calls that has been silent for kEscapeTimeoutNs
// ends first: a lone Escape gives 0x011B, anything else is dropped. Call it with no bytes
// to let a pending Escape time out. Unknown sequences are consumed and give nothing.
void decodeKeys(KeyDecoder& decoder, std::span<const std::uint8_t> bytes, std::int64_t nowNs,
                KeyInput& keys);

}  // namespace keldora
