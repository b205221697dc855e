/*
 * Decodes terminal input byte by byte into 16-bit key codes, scan code in the high byte and
 * character in the low one. decodeKeys first ends a sequence that has gone stale, then hands each
 * byte to decodeByte, a state machine that keeps its progress in KeyDecoder, so a sequence may be
 * split over several calls. The byte that completes a sequence leads to finishCsi, finishSs3 or
 * finishCodePoint, which look the key up in constant tables and queue it with pushKey. A byte that
 * breaks a sequence off is decoded a second time from the ground state.
 */
#include "terminal/terminal_keys.h"

#include <string_view>

#include "pc/cp437.h"

namespace keldora {

namespace {

// The characters that one key of the main keyboard types, in code page 437: plain, shifted,
// then with AltGr.
struct KeyCharacters {
    std::uint8_t scanCode;
    std::string_view characters;
};

// Shared by both layouts, and the reason controlCode can look letters up in the US table whatever
// the layout.
constexpr KeyCharacters kLetterKeys[] = {
    {0x10, "qQ"}, {0x11, "wW"}, {0x12, "eE"}, {0x13, "rR"}, {0x14, "tT"}, {0x15, "yY"},
    {0x16, "uU"}, {0x17, "iI"}, {0x18, "oO"}, {0x19, "pP"}, {0x1E, "aA"}, {0x1F, "sS"},
    {0x20, "dD"}, {0x21, "fF"}, {0x22, "gG"}, {0x23, "hH"}, {0x24, "jJ"}, {0x25, "kK"},
    {0x26, "lL"}, {0x2C, "zZ"}, {0x2D, "xX"}, {0x2E, "cC"}, {0x2F, "vV"}, {0x30, "bB"},
    {0x31, "nN"}, {0x32, "mM"}, {0x39, " "},
};

constexpr KeyCharacters kUsKeys[] = {
    {0x29, "`~"}, {0x02, "1!"}, {0x03, "2@"}, {0x04, "3#"},  {0x05, "4$"}, {0x06, "5%"},
    {0x07, "6^"}, {0x08, "7&"}, {0x09, "8*"}, {0x0A, "9("},  {0x0B, "0)"}, {0x0C, "-_"},
    {0x0D, "=+"}, {0x1A, "[{"}, {0x1B, "]}"}, {0x2B, "\\|"}, {0x27, ";:"}, {0x28, "'\""},
    {0x33, ",<"}, {0x34, ".>"}, {0x35, "/?"},
};

// The escapes are code page 437 bytes, not UTF-8: 0x8A is è and 0x82 is é on key 0x1A. A hex
// escape swallows every hex digit after it, so a character from 0-9 or a-f must not directly
// follow one. Characters with no key here, such as ~, keep scan code 0.
constexpr KeyCharacters kItalianKeys[] = {
    {0x29, "\\|"},       {0x02, "1!"},         {0x03, "2\""},  {0x04, "3\x9C"},
    {0x05, "4$"},        {0x06, "5%"},         {0x07, "6&"},   {0x08, "7/"},
    {0x09, "8("},        {0x0A, "9)"},         {0x0B, "0="},   {0x0C, "'?"},
    {0x0D, "\x8D^"},     {0x1A, "\x8A\x82[{"}, {0x1B, "+*]}"}, {0x27, "\x95\x87@"},
    {0x28, "\x85\xF8#"}, {0x2B, "\x97\x15"},   {0x56, "<>"},   {0x33, ",;"},
    {0x34, ".:"},        {0x35, "-_"},
};

using ScanCodes = std::array<std::uint8_t, 256>;  // code page 437 byte -> scan code, 0 none

// Inverts a layout at compile time, from key -> characters to character -> key. Layout rows are
// written after the letters, so a character listed in both would take the layout's key.
template <std::size_t N>
constexpr ScanCodes buildScanCodes(const KeyCharacters (&layoutKeys)[N]) {
    ScanCodes codes{};
    for (const KeyCharacters& key : kLetterKeys) {
        for (const char ch : key.characters) {
            // The cast matters where char is signed: 0x9C would otherwise become a negative index.
            codes[static_cast<std::uint8_t>(ch)] = key.scanCode;
        }
    }
    for (const KeyCharacters& key : layoutKeys) {
        for (const char ch : key.characters) {
            codes[static_cast<std::uint8_t>(ch)] = key.scanCode;
        }
    }
    return codes;
}

constexpr ScanCodes kUsScanCodes = buildScanCodes(kUsKeys);
constexpr ScanCodes kItalianScanCodes = buildScanCodes(kItalianKeys);

// Keys outside the typing keys, and their BIOS codes plain, with Shift, Ctrl and Alt.
// One row a key in both tables, as the key codes are listed.
// clang-format off
enum class NamedKey : std::uint8_t {
    // The order is relied on twice: the value is the row in kNamedKeyCodes, and decodeByte reaches
    // F1 to F5 by adding 0 to 4 to f1.
    up, down, right, left, home, end, pageUp, pageDown, insert, del, keypadBegin,
    f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, shiftTab,
};

// The rows must follow NamedKey, as namedKeyCode indexes them without a check. A missing row would
// still compile and give code 0. Shift-Tab has the same code in its first two columns because its
// sequence already implies Shift.
constexpr std::array<std::array<std::uint16_t, 4>, 24> kNamedKeyCodes{{
    {0x48E0, 0x48E0, 0x8DE0, 0x9800},  // up
    {0x50E0, 0x50E0, 0x91E0, 0xA000},  // down
    {0x4DE0, 0x4DE0, 0x74E0, 0x9D00},  // right
    {0x4BE0, 0x4BE0, 0x73E0, 0x9B00},  // left
    {0x47E0, 0x47E0, 0x77E0, 0x9700},  // home
    {0x4FE0, 0x4FE0, 0x75E0, 0x9F00},  // end
    {0x49E0, 0x49E0, 0x84E0, 0x9900},  // page up
    {0x51E0, 0x51E0, 0x76E0, 0xA100},  // page down
    {0x52E0, 0x52E0, 0x92E0, 0xA200},  // insert
    {0x53E0, 0x53E0, 0x93E0, 0xA300},  // delete
    {0x4C00, 0x4C00, 0x8F00, 0x4C00},  // keypad 5 without Num Lock
    {0x3B00, 0x5400, 0x5E00, 0x6800},  // F1
    {0x3C00, 0x5500, 0x5F00, 0x6900},
    {0x3D00, 0x5600, 0x6000, 0x6A00},
    {0x3E00, 0x5700, 0x6100, 0x6B00},
    {0x3F00, 0x5800, 0x6200, 0x6C00},
    {0x4000, 0x5900, 0x6300, 0x6D00},
    {0x4100, 0x5A00, 0x6400, 0x6E00},
    {0x4200, 0x5B00, 0x6500, 0x6F00},
    {0x4300, 0x5C00, 0x6600, 0x7000},
    {0x4400, 0x5D00, 0x6700, 0x7100},  // F10
    {0x8500, 0x8700, 0x8900, 0x8B00},  // F11
    {0x8600, 0x8800, 0x8A00, 0x8C00},  // F12
    {0x0F00, 0x0F00, 0x9400, 0xA500},  // Shift-Tab (back tab)
}};
// clang-format on

// xterm modifier parameter: 1 + (1 Shift | 2 Alt | 4 Ctrl).
std::uint16_t namedKeyCode(NamedKey key, int modifier) {
    // Parameter 5 gives bits 4, the Ctrl column; 0 and 1 both mean no modifier.
    const int bits = modifier > 1 ? modifier - 1 : 0;
    // One column has to win when modifiers are combined: Alt before Ctrl before Shift. Parameter 6
    // (Ctrl + Shift) gives bits 5 and so the Ctrl column. Higher bits are ignored.
    const std::size_t column = (bits & 2) != 0 ? 3 : (bits & 4) != 0 ? 2 : (bits & 1) != 0 ? 1 : 0;
    return kNamedKeyCodes[static_cast<std::size_t>(key)][column];
}

// Cursor keys, Home, End and F1-F4 by the final byte of CSI or SS3; false when none.
bool finalByteKey(char finalByte, NamedKey& key) {
    // Serves both CSI and SS3, since terminals send the same final letters after either. `key` is
    // left untouched when the result is false.
    switch (finalByte) {
        case 'A': key = NamedKey::up; return true;
        case 'B': key = NamedKey::down; return true;
        case 'C': key = NamedKey::right; return true;
        case 'D': key = NamedKey::left; return true;
        case 'H': key = NamedKey::home; return true;
        case 'F': key = NamedKey::end; return true;
        case 'E': key = NamedKey::keypadBegin; return true;
        case 'G': key = NamedKey::keypadBegin; return true;
        case 'P': key = NamedKey::f1; return true;
        case 'Q': key = NamedKey::f2; return true;
        case 'R': key = NamedKey::f3; return true;
        case 'S': key = NamedKey::f4; return true;
        case 'Z': key = NamedKey::shiftTab; return true;
        default: return false;
    }
}

// The keys of "CSI number ~", indexed by the number; 0xFF for no key.
constexpr std::array<std::uint8_t, 25> kTildeKeys = [] {
    std::array<std::uint8_t, 25> keys{};
    // 0 cannot mark a gap, because it is the value of NamedKey::up. Numbers without a key, such as
    // 0, 9, 10, 16 and 22, keep 0xFF.
    keys.fill(0xFF);
    auto set = [&keys](int number, NamedKey key) {
        keys[static_cast<std::size_t>(number)] = static_cast<std::uint8_t>(key);
    };
    set(1, NamedKey::home);
    set(2, NamedKey::insert);
    set(3, NamedKey::del);
    set(4, NamedKey::end);
    set(5, NamedKey::pageUp);
    set(6, NamedKey::pageDown);
    set(7, NamedKey::home);
    set(8, NamedKey::end);
    set(11, NamedKey::f1);
    set(12, NamedKey::f2);
    set(13, NamedKey::f3);
    set(14, NamedKey::f4);
    set(15, NamedKey::f5);
    set(17, NamedKey::f6);
    set(18, NamedKey::f7);
    set(19, NamedKey::f8);
    set(20, NamedKey::f9);
    set(21, NamedKey::f10);
    set(23, NamedKey::f11);
    set(24, NamedKey::f12);
    return keys;
}();

// The keypad in application mode: "SS3 j" to "SS3 y", as the PC keypad with Num Lock on.
constexpr std::array<std::uint16_t, 16> kKeypadCodes{
    0x372A,                                  // j  *
    0x4E2B,                                  // k  +
    0x532C,                                  // l  ,
    0x4A2D,                                  // m  -
    0x532E,                                  // n  .
    0xE02F,                                  // o  /
    0x5230, 0x4F31, 0x5032, 0x5133, 0x4B34,  // p-t  0-4
    0x4C35, 0x4D36, 0x4737, 0x4838, 0x4939,  // u-y  5-9
};

constexpr std::uint16_t kEscapeCode = 0x011B;
constexpr std::uint16_t kEnterCode = 0x1C0D;
constexpr std::uint16_t kKeypadEnterCode = 0xE00D;
constexpr std::uint16_t kBackspaceCode = 0x0E08;
constexpr std::uint16_t kTabCode = 0x0F09;

const ScanCodes& scanCodesOf(KeyboardLayout layout) {
    return layout == KeyboardLayout::it ? kItalianScanCodes : kUsScanCodes;
}

// With the US layout 'A' (0x41) on key 0x1E gives 0x1E41. A character that the layout has no key
// for still gets through, with scan code 0: ~ on the Italian layout gives 0x007E.
std::uint16_t typedCode(KeyboardLayout layout, std::uint8_t cp437) {
    return static_cast<std::uint16_t>(scanCodesOf(layout)[cp437] << 8 | cp437);
}

// A control byte typed with Ctrl: the scan code of its letter and the byte itself.
std::uint16_t controlCode(std::uint8_t byte) {
    // Expects a byte below 0x20 other than 0x1B, which decodeGroundByte takes for itself. Ctrl-H,
    // Ctrl-I, Ctrl-J and Ctrl-M arrive as the same bytes as Backspace, Tab, line feed and Enter,
    // so they give those keys.
    switch (byte) {
        case 0x00: return 0x0300;
        case 0x08: return kBackspaceCode;
        case 0x09: return kTabCode;
        case 0x0A: return kEnterCode;
        case 0x0D: return kEnterCode;
        case 0x1C: return 0x2B1C;
        case 0x1D: return 0x1B1D;
        case 0x1E: return 0x071E;
        case 0x1F: return 0x0C1F;
        default: break;
    }
    // Bytes 1 to 26 stand for a to z: 0x03 gives 'c', scan code 0x2E, and so 0x2E03.
    const auto letter = static_cast<std::uint8_t>('a' + byte - 1);
    return static_cast<std::uint16_t>(kUsScanCodes[letter] << 8 | byte);
}

// The first value is the key number of "CSI number ~" and the second the modifier; further
// parameters are checked but not kept.
struct Parameters {
    std::array<int, 2> values{1, 1};  // missing or empty values count as 1
    bool valid = true;
};

// Reads "n;m" from the kept parameter bytes; anything but digits and ';' makes it invalid.
Parameters parseParameters(const KeyDecoder& decoder) {
    Parameters result;
    if (decoder.parametersOverflowed) {
        result.valid = false;
        return result;
    }
    std::size_t index = 0;
    // -1 means no digit seen yet, which keeps an empty parameter apart from an explicit 0.
    int value = -1;
    for (std::size_t i = 0; i < decoder.parameterCount; ++i) {
        const char ch = decoder.parameters[i];
        if (ch >= '0' && ch <= '9') {
            value = (value < 0 ? 0 : value) * 10 + (ch - '0');
            // Checked after every digit, so value never exceeds 99999 and cannot overflow however
            // many digits come.
            if (value > 9999) {
                result.valid = false;
                return result;
            }
        } else if (ch == ';') {
            if (index < result.values.size() && value >= 0) {
                result.values[index] = value;
            }
            ++index;
            value = -1;
        } else {
            result.valid = false;
            return result;
        }
    }
    // The last parameter has no ';' after it and is stored here: in "1;5" the loop stores the 1
    // and this the 5.
    if (index < result.values.size() && value >= 0) {
        result.values[index] = value;
    }
    return result;
}

// "CSI 3;5~" picks Delete by its number and the Ctrl column by its modifier, giving 0x93E0. For a
// letter the first value is ignored: "CSI 1;5D" is Ctrl-Left. Invalid parameters or an unknown key
// queue nothing, and the sequence is still used up.
void finishCsi(KeyDecoder& decoder, char finalByte, KeyInput& keys) {
    const Parameters p = parseParameters(decoder);
    if (!p.valid) {
        return;
    }
    NamedKey key{};
    if (finalByte == '~') {
        const auto number = static_cast<std::size_t>(p.values[0]);
        if (number < kTildeKeys.size() && kTildeKeys[number] != 0xFF) {
            pushKey(keys, namedKeyCode(static_cast<NamedKey>(kTildeKeys[number]), p.values[1]));
        }
    } else if (finalByteKey(finalByte, key)) {
        pushKey(keys, namedKeyCode(key, p.values[1]));
    }
}

void finishSs3(KeyDecoder& decoder, char finalByte, KeyInput& keys) {
    const Parameters p = parseParameters(decoder);
    if (!p.valid) {
        return;
    }
    // Some terminals send a modifier as the only parameter: "SS3 5 D".
    const int modifier = decoder.parameterCount != 0 ? p.values[0] : 1;
    NamedKey key{};
    if (finalByte == 'M') {
        pushKey(keys, kKeypadEnterCode);
    } else if (finalByte >= 'j' && finalByte <= 'y') {
        // 'j' to 'y' are sixteen letters, one for each entry of kKeypadCodes: 'q' is index 7, the
        // keypad 1 (0x4F31). Modifiers have no effect on these keys.
        pushKey(keys, kKeypadCodes[static_cast<std::size_t>(finalByte - 'j')]);
    } else if (finalByteKey(finalByte, key)) {
        pushKey(keys, namedKeyCode(key, modifier));
    }
}

void keepParameter(KeyDecoder& decoder, std::uint8_t byte) {
    if (decoder.parameterCount < decoder.parameters.size()) {
        decoder.parameters[decoder.parameterCount++] = static_cast<char>(byte);
    } else {
        // The count stays at 16 and the bytes go on being consumed up to the final one; the flag
        // then makes parseParameters reject the whole sequence instead of reading a truncated
        // number.
        decoder.parametersOverflowed = true;
    }
}

// Nothing clears the parameters when a sequence ends, so they have to be reset here or the next
// one would inherit them.
void startSequence(KeyDecoder& decoder, KeyDecoder::State state) {
    decoder.state = state;
    decoder.parameterCount = 0;
    decoder.parametersOverflowed = false;
}

void finishCodePoint(KeyDecoder& decoder, KeyInput& keys) {
    // E0 81 81 adds up to 0x41, below the 0x800 that three bytes must reach, so it is dropped
    // rather than taken for 'A'.
    if (decoder.codePoint < decoder.codePointMinimum) {
        return;
    }
    // Characters that code page 437 lacks give no key. An è arrives as C3 A8, becomes U+00E8, then
    // 0x8A, and on the Italian layout 0x1A8A.
    if (const auto byte = unicodeToCp437(decoder.codePoint)) {
        pushKey(keys, typedCode(decoder.layout, *byte));
    }
}

// A byte outside any sequence.
void decodeGroundByte(KeyDecoder& decoder, std::uint8_t byte, KeyInput& keys) {
    // Nothing is queued yet: only the next byte or the timeout in decodeKeys tells the Escape key
    // from a sequence.
    if (byte == 0x1B) {
        decoder.state = KeyDecoder::State::escape;
    } else if (byte < 0x20) {
        pushKey(keys, controlCode(byte));
    } else if (byte < 0x7F) {
        pushKey(keys, typedCode(decoder.layout, byte));
    } else if (byte == 0x7F) {
        pushKey(keys, kBackspaceCode);
    } else if (byte >= 0xC2 && byte <= 0xF4) {
        const int length = byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
        // Both tables are indexed by the length in bytes, so entries 0 and 1 are only padding.
        constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
        constexpr std::uint8_t kLeadBits[] = {0, 0, 0x1F, 0x0F, 0x07};
        decoder.state = KeyDecoder::State::utf8;
        decoder.continuationBytesLeft = length - 1;
        decoder.codePoint = static_cast<char32_t>(byte & kLeadBits[length]);
        decoder.codePointMinimum = kMinimum[length];
    }
    // Other bytes from 0x80 up are not the start of a UTF-8 character: dropped.
}

// Decodes one byte; false when the byte ended a sequence without being part of it and must be
// decoded again from the ground state.
bool decodeByte(KeyDecoder& decoder, std::uint8_t byte, KeyInput& keys) {
    using State = KeyDecoder::State;
    // Each path that returns false has set the state to ground first; decodeKeys depends on that
    // when it passes the byte in again.
    switch (decoder.state) {
        case State::ground: decodeGroundByte(decoder, byte, keys); return true;
        case State::escape:
            // '[' and 'O' are tested before the Alt keys, so Alt with either of them is read as
            // the start of a sequence.
            if (byte == '[') {
                startSequence(decoder, State::csi);
                return true;
            }
            if (byte == 'O') {
                startSequence(decoder, State::ss3);
                return true;
            }
            if (byte >= 0x20 && byte < 0x7F && scanCodesOf(decoder.layout)[byte] != 0) {
                // Alt + key: the scan code with character code 0.
                pushKey(keys, static_cast<std::uint16_t>(scanCodesOf(decoder.layout)[byte] << 8));
                decoder.state = State::ground;
                return true;
            }
            // The Escape was a key of its own. After two Escapes in a row the first is queued here
            // and the second, decoded again, starts a new wait.
            pushKey(keys, kEscapeCode);
            decoder.state = State::ground;
            return false;
        case State::csi:
            // Must come before the final-byte test, as '[' itself lies in the range 0x40 to 0x7E.
            if (byte == '[' && decoder.parameterCount == 0) {
                decoder.state = State::csiBracket;  // Linux console F1-F5: CSI [ A to E
                return true;
            }
            if (byte >= 0x20 && byte <= 0x3F) {
                keepParameter(decoder, byte);
                return true;
            }
            decoder.state = State::ground;
            if (byte >= 0x40 && byte <= 0x7E) {
                finishCsi(decoder, static_cast<char>(byte), keys);
                return true;
            }
            // A control byte, an Escape or a byte above 0x7E cuts the sequence short: it is
            // dropped and the byte counts on its own.
            return false;
        case State::csiBracket:
            decoder.state = State::ground;
            if (byte >= 'A' && byte <= 'E') {
                pushKey(keys, namedKeyCode(static_cast<NamedKey>(static_cast<int>(NamedKey::f1) +
                                                                 (byte - 'A')),
                                           1));
                return true;
            }
            // Another final byte belongs to the unknown sequence and is swallowed with it;
            // anything else is decoded again.
            return byte >= 0x40 && byte <= 0x7E;
        case State::ss3:
            if (byte >= 0x20 && byte <= 0x3F) {
                keepParameter(decoder, byte);
                return true;
            }
            decoder.state = State::ground;
            if (byte >= 0x40 && byte <= 0x7E) {
                finishSs3(decoder, static_cast<char>(byte), keys);
                return true;
            }
            return false;
        case State::utf8:
            if ((byte & 0xC0) != 0x80) {
                decoder.state = State::ground;  // broken character: dropped
                // The byte may be a key itself: C3 followed by 0x41 loses the broken character but
                // still types 'A'.
                return false;
            }
            decoder.codePoint = decoder.codePoint << 6 | (byte & 0x3Fu);
            if (--decoder.continuationBytesLeft == 0) {
                decoder.state = State::ground;
                finishCodePoint(decoder, keys);
            }
            return true;
    }
    return true;
}

}  // namespace

std::optional<KeyboardLayout> parseKeyboardLayout(std::string_view name) {
    if (name == "us") {
        return KeyboardLayout::us;
    }
    if (name == "it") {
        return KeyboardLayout::it;
    }
    return std::nullopt;
}

KeyboardLayout defaultKeyboardLayout(std::string_view locale) {
    // The character after "it" must end the language part, so a longer name such as "ita" gets the
    // US layout. The size is tested first so that locale[2] is never read past the end.
    if (locale.substr(0, 2) == "it" &&
        (locale.size() == 2 || locale[2] == '_' || locale[2] == '.' || locale[2] == '@')) {
        return KeyboardLayout::it;
    }
    return KeyboardLayout::us;
}

void decodeKeys(KeyDecoder& decoder, std::span<const std::uint8_t> bytes, std::int64_t nowNs,
                KeyInput& keys) {
    // Runs before the new bytes are looked at: a '[' that comes 100 ms or more after an Escape is
    // typed as '[' and does not continue a sequence. In the ground state the time of the last byte
    // has no meaning.
    if (decoder.state != KeyDecoder::State::ground &&
        nowNs - decoder.lastByteNs >= kEscapeTimeoutNs) {
        if (decoder.state == KeyDecoder::State::escape) {
            pushKey(keys, kEscapeCode);
        }
        decoder.state = KeyDecoder::State::ground;
    }
    for (const std::uint8_t byte : bytes) {
        if (!decodeByte(decoder, byte, keys)) {
            // The second call starts from the ground state, which accepts any byte, so its result
            // needs no check.
            decodeByte(decoder, byte, keys);
        }
    }
    // A call without bytes must not move the time, or regular polling would keep a pending Escape
    // from ever timing out.
    if (!bytes.empty()) {
        decoder.lastByteNs = nowNs;
    }
}

}  // namespace keldora
