/*
 * Checks how a terminal's input bytes become PC key codes, with the scan code in the high byte and
 * the character in the low one. A table of byte strings and expected codes is run twice, whole and
 * cut in two at every place, through a helper that feeds a fresh decoder, lets a timeout pass and
 * drains the queue. Time is a number passed in with each read, so the timeout tests need no real
 * waiting. The other tests cover the Escape timeout, noise input, and the choice of layout by name
 * or locale.
 */
#include "terminal/terminal_keys.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace keldora {
namespace {

constexpr std::int64_t kMs = 1'000'000;

// Gives a view, not a copy, so the text must outlive the call that uses the span.
std::span<const std::uint8_t> asBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Takes keys out in the order they were queued until none waits, so the queue is empty afterwards
// and can be used for the next read.
std::vector<std::uint16_t> drain(KeyInput& keys) {
    std::vector<std::uint16_t> codes;
    while (keyWaiting(keys) != 0) {
        codes.push_back(readKey(keys));
    }
    return codes;
}

// Feeds each chunk 1 ms after the one before, then lets any pending Escape time out.
std::vector<std::uint16_t> decodeChunks(KeyboardLayout layout,
                                        const std::vector<std::string>& chunks) {
    // Decoder and queue are new on each call, so no half-read sequence passes from one case to the
    // next.
    KeyDecoder decoder;
    decoder.layout = layout;
    KeyInput keys;
    std::int64_t now = 1000 * kMs;
    for (const std::string& chunk : chunks) {
        decodeKeys(decoder, asBytes(chunk), now, keys);
        now += kMs;
    }
    // The empty read brings no bytes, only a later time. It releases a lone Escape as a key and
    // drops any other unfinished sequence, which is why the state must be ground on the next line.
    decodeKeys(decoder, {}, now + kEscapeTimeoutNs, keys);
    EXPECT_EQ(decoder.state, KeyDecoder::State::ground);
    return drain(keys);
}

// One row of the table. A code such as 0x2E63 is scan code 0x2E with character 0x63, "c"; accented
// letters carry their code page 437 byte, as 0x8A for e grave.
struct KeyCase {
    const char* name;
    KeyboardLayout layout;
    std::string bytes;
    std::vector<std::uint16_t> codes;
};

const KeyboardLayout us = KeyboardLayout::us;
const KeyboardLayout it = KeyboardLayout::it;

std::vector<KeyCase> keyCases() {
    // Some strings are written as two literals because a hex escape takes in every hex digit after
    // it: "\xC3" followed by "c" in one literal would be read as a single escape. An empty code
    // list means that the bytes must be consumed without giving a key.
    return {
        // The command table, in both layouts where the layout matters.
        {"keypad + (application mode)", us, "\x1bOk", {0x4E2B}},
        {"keypad - (application mode)", it, "\x1bOm", {0x4A2D}},
        {"it: e grave", it, "\xC3\xA8", {0x1A8A}},
        {"it: +", it, "+", {0x1B2B}},
        {"it: [ with AltGr", it, "[", {0x1A5B}},
        {"it: ] with AltGr", it, "]", {0x1B5D}},
        {"us: [", us, "[", {0x1A5B}},
        {"us: ]", us, "]", {0x1B5D}},
        {"us: main keyboard +", us, "+", {0x0D2B}},
        {"us: main keyboard -", us, "-", {0x0C2D}},
        {"it: main keyboard -", it, "-", {0x352D}},
        {"us: e grave has no key", us, "\xC3\xA8", {0x008A}},
        {"left, normal cursor mode", us, "\x1b[D", {0x4BE0}},
        {"left, application cursor mode", us, "\x1bOD", {0x4BE0}},
        {"right, normal cursor mode", it, "\x1b[C", {0x4DE0}},
        {"right, application cursor mode", it, "\x1bOC", {0x4DE0}},
        {"Enter as CR", us, "\r", {0x1C0D}},
        {"Enter as LF", us, "\n", {0x1C0D}},
        {"keypad Enter", us, "\x1bOM", {0xE00D}},
        {"Space", it, " ", {0x3920}},
        {"c", us, "c", {0x2E63}},
        {"C", it, "C", {0x2E43}},
        {"lone Escape", us, "\x1b", {0x011B}},
        // Other keys get their PC codes, so that they count as unknown commands.
        {"letters and digits", it, "aZ19", {0x1E61, 0x2C5A, 0x0231, 0x0A39}},
        {"up and down", us, "\x1b[A\x1bOB", {0x48E0, 0x50E0}},
        {"Home and End", us, "\x1b[H\x1b[F\x1b[1~\x1b[4~", {0x47E0, 0x4FE0, 0x47E0, 0x4FE0}},
        {"Insert, Delete, Page Up, Page Down",
         us,
         "\x1b[2~\x1b[3~\x1b[5~\x1b[6~",
         {0x52E0, 0x53E0, 0x49E0, 0x51E0}},
        {"F1 in three encodings", us, "\x1bOP\x1b[11~\x1b[[A", {0x3B00, 0x3B00, 0x3B00}},
        {"F5, F10, F12", us, "\x1b[15~\x1b[21~\x1b[24~", {0x3F00, 0x4400, 0x8600}},
        {"Ctrl and Shift arrows", us, "\x1b[1;5D\x1b[1;2C\x1bO5C", {0x73E0, 0x4DE0, 0x74E0}},
        {"Alt + letter", us, "\x1bx", {0x2D00}},
        {"Ctrl + letter", us, "\x01\x1a", {0x1E01, 0x2C1A}},
        {"Ctrl-backslash is a key, not a quit", us, "\x1c", {0x2B1C}},
        {"Backspace as DEL and BS, Tab", us, "\x7f\x08\t", {0x0E08, 0x0E08, 0x0F09}},
        {"keypad digits in application mode", us, "\x1bOp\x1bOy\x1bOn", {0x5230, 0x4939, 0x532E}},
        {"it: other accented keys",
         it,
         "\xC3\xB2\xC3\xA0\xC3\xB9\xC3\xAC\xC3\xA9",
         {0x2795, 0x2885, 0x2B97, 0x0D8D, 0x1A82}},
        {"it: shifted symbols", it, "*\"/", {0x1B2A, 0x0322, 0x082F}},
        // Escape followed at once by something that does not start a sequence.
        {"Escape then Enter", us, "\x1b\r", {0x011B, 0x1C0D}},
        {"Escape twice", us, "\x1b\x1b", {0x011B, 0x011B}},
        {"Escape then e grave", it, "\x1b\xC3\xA8", {0x011B, 0x1A8A}},
        // Unknown sequences are consumed whole and give nothing.
        {"device attributes reply", us, "\x1b[?1;2cc", {0x2E63}},
        {"paste brackets", us, "\x1b[200~c\x1b[201~", {0x2E63}},
        {"unknown tilde key", us, "\x1b[99~\x1b[9~", {}},
        {"unknown SS3 key", us, "\x1bOX", {}},
        {"too many parameters", us, "\x1b[1;2;3;4;5;6;7;8;9;10;11;12D]", {0x1B5D}},
        {"control byte inside a sequence", us, "\x1b[1\r", {0x1C0D}},
        {"Escape inside a sequence", us, "\x1b[1\x1b[C", {0x4DE0}},
        // UTF-8 that is broken, overlong or has no code page 437 glyph.
        {"lead byte without continuation",
         us,
         "\xC3"
         "c",
         {0x2E63}},
        {"stray continuation and invalid bytes", us, "\x80\xBF\xC0\xFF", {}},
        {"overlong encoding", us, "\xE0\x81\x81", {}},
        {"no code page 437 glyph", us, "\xE2\x82\xAC\xF0\x9F\x98\x80", {}},
        {"four-byte character then a key",
         us,
         "\xF0\x9F\x98\x80"
         "c",
         {0x2E63}},
    };
}

TEST(TerminalKeys, SequencesGiveTheirKeyCodes) {
    for (const KeyCase& c : keyCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodeChunks(c.layout, {c.bytes}), c.codes);
    }
}

// A terminal may hand a sequence over in two reads; the split must not change the keys.
TEST(TerminalKeys, SequencesSplitAcrossReadsGiveTheSameCodes) {
    for (const KeyCase& c : keyCases()) {
        // The split runs from 1 to size - 1, so neither half is empty: "\x1b[D" is cut after byte
        // 1 and after byte 2, and one-byte cases are passed over. The halves arrive 1 ms apart,
        // which must stay below the Escape timeout.
        for (std::size_t split = 1; split < c.bytes.size(); ++split) {
            SCOPED_TRACE(std::string(c.name) + ", split at " + std::to_string(split));
            EXPECT_EQ(decodeChunks(c.layout, {c.bytes.substr(0, split), c.bytes.substr(split)}),
                      c.codes);
        }
    }
}

TEST(TerminalKeys, LoneEscapeWaitsForTheTimeout) {
    KeyDecoder decoder;
    KeyInput keys;
    const std::int64_t t0 = 5000 * kMs;
    decodeKeys(decoder, asBytes("\x1b"), t0, keys);
    // One nanosecond short of the timeout nothing may come out; at exactly the timeout, below, the
    // Escape must. The empty read here must not restart the wait, or the second one would come too
    // early.
    decodeKeys(decoder, {}, t0 + kEscapeTimeoutNs - 1, keys);
    EXPECT_EQ(keyWaiting(keys), 0) << "an Escape that may start a sequence must wait";
    decodeKeys(decoder, {}, t0 + kEscapeTimeoutNs, keys);
    EXPECT_EQ(drain(keys), (std::vector<std::uint16_t>{0x011B}));
}

TEST(TerminalKeys, SilenceEndsAnUnfinishedSequence) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::int64_t, std::string>> reads;  // (ms, bytes)
        std::vector<std::uint16_t> codes;
    };
    // The expected codes hold only if the timeout is more than 60 ms and at most 150 ms. In the
    // second case the D comes 120 ms after the Escape but 60 ms after the "[", so the sequence
    // still counts as one Left key.
    const std::vector<Case> cases{
        {"Escape, then [ D long after: Escape and two typed keys",
         {{0, "\x1b"}, {150, "[D"}},
         {0x011B, 0x1A5B, 0x2044}},
        {"the timeout counts from the last byte", {{0, "\x1b"}, {60, "["}, {120, "D"}}, {0x4BE0}},
        {"an unfinished CSI is dropped, not turned into keys",
         {{0, "\x1b[1;"}, {200, "c"}},
         {0x2E63}},
        {"an unfinished UTF-8 character is dropped", {{0, "\xC3"}, {200, "c"}}, {0x2E63}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeyDecoder decoder;
        KeyInput keys;
        // No empty read is made between or after these, so the next read must itself notice the
        // silence before it decodes its own bytes.
        for (const auto& [ms, bytes] : c.reads) {
            decodeKeys(decoder, asBytes(bytes), 1000 * kMs + ms * kMs, keys);
        }
        EXPECT_EQ(drain(keys), c.codes);
    }
}

TEST(TerminalKeys, ArbitraryBytesNeverBreakTheDecoder) {
    // The fixed seed makes a failing run repeatable with the same standard library; how the
    // distributions map the raw numbers may differ between libraries.
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> byteValue(0, 255);
    std::uniform_int_distribution<int> chunkLength(0, 40);
    // Bias towards the bytes that open and continue sequences.
    const std::string interesting = "\x1b[O;0123456789~\xC3\xE2\xF0\x80\xBF";
    KeyDecoder decoder;
    KeyInput keys;
    std::int64_t now = 0;
    for (int chunk = 0; chunk < 20000; ++chunk) {
        std::string bytes;
        const int length = chunkLength(random);
        for (int i = 0; i < length; ++i) {
            const int v = byteValue(random);
            // About half the bytes come from the list above and the rest are raw values from 128
            // to 255. The list has 20 bytes, so 41 picks index 1, "[", while 200 is used as it is.
            bytes.push_back(v < 128 ? interesting[static_cast<std::size_t>(v) % interesting.size()]
                                    : static_cast<char>(v));
        }
        // Every seventh chunk arrives a full timeout after the one before, so sequences are also
        // cut off by silence at random places.
        now += (chunk % 7 == 0) ? kEscapeTimeoutNs : kMs;
        decodeKeys(decoder, asBytes(bytes), now, keys);
        // Two bounds must hold after any input: the parameter count stays within its array, and
        // the queue stays within its capacity.
        ASSERT_LE(decoder.parameterCount, decoder.parameters.size());
        ASSERT_LE(keys.count, KeyInput::kCapacity);
        drain(keys);
    }
    // After the noise and a pause the decoder reads keys again.
    decodeKeys(decoder, {}, now + kEscapeTimeoutNs, keys);
    drain(keys);
    decodeKeys(decoder, asBytes("c\x1bOk"), now + 2 * kEscapeTimeoutNs, keys);
    EXPECT_EQ(drain(keys), (std::vector<std::uint16_t>{0x2E63, 0x4E2B}));
}

TEST(TerminalKeys, LayoutNamesAndLocales) {
    EXPECT_EQ(parseKeyboardLayout("us"), KeyboardLayout::us);
    EXPECT_EQ(parseKeyboardLayout("it"), KeyboardLayout::it);
    // Names are matched with their case, and the empty name is no layout, so a caller has to
    // handle nullopt.
    EXPECT_EQ(parseKeyboardLayout("IT"), std::nullopt);
    EXPECT_EQ(parseKeyboardLayout(""), std::nullopt);

    // Only the language part decides, and it must be exactly "it", ended by "_", "." or the end of
    // the string. So "ita" and "de_IT.UTF-8" give us, as does an empty locale.
    const std::vector<std::pair<std::string_view, KeyboardLayout>> locales{
        {"it_IT.UTF-8", it}, {"it_CH.utf8", it},  {"it", it}, {"it.UTF-8", it},
        {"en_US.UTF-8", us}, {"C.UTF-8", us},     {"", us},   {"POSIX", us},
        {"ita", us},         {"de_IT.UTF-8", us},
    };
    for (const auto& [locale, layout] : locales) {
        SCOPED_TRACE(std::string(locale));
        EXPECT_EQ(defaultKeyboardLayout(locale), layout);
    }
}

}  // namespace
}  // namespace keldora
