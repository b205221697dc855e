// A queue of BIOS key codes (scan code x 256 + character code) between a key decoder and the loop.
#pragma once

#include <array>
#include <cstdint>

namespace keldora {

struct KeyInput {
    static constexpr std::size_t kCapacity = 64;
    std::array<std::uint16_t, kCapacity> codes{};
    std::size_t head = 0;
    std::size_t count = 0;
};

// Queues a key; a key that finds the queue full is dropped, like a full BIOS buffer.
inline bool pushKey(KeyInput& keys, std::uint16_t code) {
    if (keys.count == KeyInput::kCapacity) {
        return false;
    }
    keys.codes[(keys.head + keys.count) % KeyInput::kCapacity] = code;
    ++keys.count;
    return true;
}

// -1 when a key waits, else 0. Never blocks.
inline std::int16_t keyWaiting(const KeyInput& keys) { return keys.count != 0 ? -1 : 0; }

// Takes the waiting key; only called after keyWaiting answered -1.
inline std::uint16_t readKey(KeyInput& keys) {
    const std::uint16_t code = keys.codes[keys.head];
    keys.head = (keys.head + 1) % KeyInput::kCapacity;
    --keys.count;
    return code;
}

}  // namespace keldora
