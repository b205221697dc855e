// The most likely key of a run of dot slots that a machine sender keyed: marks of one or three
// slots, one slot between the elements of a character and three or more between characters,
// each character one of the code's (kMorseCodes). A Viterbi search over the code's tree, from
// the slots' log-likelihood ratios of key-down to key-up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace keldora {

class SlotSequence {
public:
    // `slots`: the most slots decode() takes.
    explicit SlotSequence(std::size_t slots);

    // The key (1 down, 0 up) of the slots whose log-likelihood ratios are `ratios`, into `key`
    // (as long). A run may start and end anywhere in a character. A rare character (see
    // kCommonRows) costs `rareCost` of log-likelihood. No allocation.
    void decode(std::span<const double> ratios, std::span<std::uint8_t> key, double rareCost = 0.0);

private:
    struct State {
        bool down = false;
        int firstNext = 0;  // successors: next_[firstNext, firstNext + nextCount)
        int nextCount = 0;
    };
    std::vector<State> states_;
    std::vector<int> next_;
    std::vector<double> rare_;  // 1 for each edge that ends a rare character, else 0
    std::size_t slots_;
    std::vector<double> score_, scratch_;
    std::vector<std::int16_t> back_;  // slots_ rows of the states' best predecessors
};

}  // namespace keldora
