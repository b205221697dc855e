// The key decoder on any byte stream, cut into reads at any points and times. Every code it
// gives must be one that some single key gives; a read must decode as its bytes one read each
// at the same moment; the decoder's state stays within its fixed fields; and silence ends
// every unfinished sequence.
#include <algorithm>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "pc/cp437.h"
#include "terminal/terminal_keys.h"

namespace {

using keldora::KeyboardLayout;
using keldora::KeyDecoder;
using keldora::KeyInput;
using keldora::fuzz::require;
using Codes = std::bitset<0x10000>;

constexpr std::int64_t kMs = 1'000'000;

void drainInto(KeyInput& keys, std::vector<std::uint16_t>& out) {
    while (keldora::keyWaiting(keys) != 0) {
        out.push_back(keldora::readKey(keys));
    }
}

// Every code that one key sends, as the decoder itself reads them: each byte alone, after
// Escape and after each sequence introducer, every UTF-8 glyph of code page 437, and the
// sequences CSI n;m x and SS3 m x over every parameter that selects a key or a modifier.
Codes singleKeyCodes(KeyboardLayout layout) {
    Codes codes;
    auto probe = [&codes, layout](const std::string& bytes) {
        KeyDecoder decoder;
        decoder.layout = layout;
        KeyInput keys;
        const auto* first = reinterpret_cast<const std::uint8_t*>(bytes.data());
        keldora::decodeKeys(decoder, std::span(first, bytes.size()), 0, keys);
        keldora::decodeKeys(decoder, {}, keldora::kEscapeTimeoutNs, keys);
        std::vector<std::uint16_t> out;
        drainInto(keys, out);
        for (const std::uint16_t code : out) {
            codes.set(code);
        }
    };
    std::vector<std::string> parameters{""};
    for (int n = 0; n <= 32; ++n) {
        parameters.push_back(std::to_string(n));
    }
    std::vector<std::string> modifiers{""};
    for (int m = 0; m <= 16; ++m) {
        modifiers.push_back(";" + std::to_string(m));
    }
    for (int b = 0; b < 256; ++b) {
        const std::string byte(1, static_cast<char>(b));
        probe(byte);
        probe("\x1b" + byte);
        probe("\x1b[" + byte);
        probe("\x1b[[" + byte);
        probe("\x1bO" + byte);
        std::string glyph;
        keldora::appendCp437AsUtf8(glyph, static_cast<std::uint8_t>(b));
        probe(glyph);
    }
    for (char final = 0x40; final <= 0x7E; ++final) {
        for (const std::string& p : parameters) {
            for (const std::string& m : modifiers) {
                probe("\x1b[" + p + m + final);
            }
        }
        for (const std::string& m : parameters) {
            probe("\x1bO" + m + final);
        }
    }
    return codes;
}

const Codes& singleKeyCodesOf(KeyboardLayout layout) {
    static const Codes us = singleKeyCodes(KeyboardLayout::us);
    static const Codes it = singleKeyCodes(KeyboardLayout::it);
    return layout == KeyboardLayout::it ? it : us;
}

void checkState(const KeyDecoder& decoder, const KeyInput& keys) {
    require(decoder.parameterCount <= decoder.parameters.size(), "parameters stay in their array");
    require(decoder.continuationBytesLeft >= 0 && decoder.continuationBytesLeft <= 3,
            "at most three UTF-8 continuation bytes outstanding");
    require(decoder.state <= KeyDecoder::State::utf8, "a known state");
    require(keys.count <= KeyInput::kCapacity && keys.head < KeyInput::kCapacity,
            "the key queue stays within its array");
}

// The silence before a read: from none to well past the Escape timeout.
constexpr std::int64_t kGapsNs[8] = {0,
                                     kMs,
                                     10 * kMs,
                                     50 * kMs,
                                     keldora::kEscapeTimeoutNs - 1,
                                     keldora::kEscapeTimeoutNs,
                                     150 * kMs,
                                     1000 * kMs};

}  // namespace

// Input: the layout, then reads, each a header byte (bits 0-4 the read's length, 0 for a poll
// with no bytes; bits 5-7 the silence before it) and the read's bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const KeyboardLayout layout = (data[0] & 1) != 0 ? KeyboardLayout::it : KeyboardLayout::us;
    const Codes& allowed = singleKeyCodesOf(layout);

    KeyDecoder whole;   // each read at once
    KeyDecoder single;  // each byte of a read as a read of its own, at the same moment
    whole.layout = layout;
    single.layout = layout;
    KeyInput wholeKeys;
    KeyInput singleKeys;
    std::vector<std::uint16_t> wholeCodes;
    std::vector<std::uint16_t> singleCodes;

    std::int64_t now = 1000 * kMs;
    std::size_t at = 1;
    while (at < size) {
        const std::uint8_t header = data[at++];
        const std::size_t length = std::min<std::size_t>(header & 0x1Fu, size - at);
        now += kGapsNs[header >> 5];
        const std::span<const std::uint8_t> read(data + at, length);
        at += length;

        // A read of at most 31 bytes gives at most 63 keys: the queue, drained after every
        // read as the loop drains it, never drops one.
        keldora::decodeKeys(whole, read, now, wholeKeys);
        checkState(whole, wholeKeys);
        drainInto(wholeKeys, wholeCodes);
        if (read.empty()) {
            keldora::decodeKeys(single, read, now, singleKeys);
        }
        for (std::size_t i = 0; i < read.size(); ++i) {
            keldora::decodeKeys(single, read.subspan(i, 1), now, singleKeys);
            checkState(single, singleKeys);
        }
        drainInto(singleKeys, singleCodes);
        require(wholeCodes == singleCodes, "a read decodes as its bytes read one by one");
        require(whole.state == single.state, "both readings end in the same state");
    }

    keldora::decodeKeys(whole, {}, now + keldora::kEscapeTimeoutNs, wholeKeys);
    drainInto(wholeKeys, wholeCodes);
    require(whole.state == KeyDecoder::State::ground, "silence ends every unfinished sequence");
    for (const std::uint16_t code : wholeCodes) {
        require(allowed.test(code), "every code is one that a single key gives");
    }
    return 0;
}
