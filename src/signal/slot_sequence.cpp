#include "signal/slot_sequence.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "decoder/morse_table.h"

namespace keldora {

namespace {

// The letters, the figures and the signs of everyday traffic (? / + = . ,) come first in the
// code's rows, and the question mark's repeat after them; the rest (brackets, quotes, the
// accented letters) are rare.
constexpr std::size_t kCommonRows = 43;

// The code's tree: a node for each beginning of a character's code.
struct Node {
    int dot = -1;  // the node one dot further, -1 for none
    int dash = -1;
    bool dashLast = false;  // the element that led here
    bool whole = false;     // a character's whole code
    bool rare = false;      // and that character is one of the rare ones
};

std::vector<Node> codeTree() {
    std::vector<Node> nodes(1);
    for (std::size_t row = 0; row < kMorseCodes.size(); ++row) {
        const std::string_view code = kMorseCodes[row];
        int at = 0;
        for (const char element : code) {
            const bool dash = element == '-';
            Node& node = nodes[static_cast<std::size_t>(at)];
            int child = dash ? node.dash : node.dot;
            if (child < 0) {
                child = static_cast<int>(nodes.size());
                (dash ? node.dash : node.dot) = child;
                Node n;
                n.dashLast = dash;
                nodes.push_back(n);  // `node` is not used again
            }
            at = child;
        }
        nodes[static_cast<std::size_t>(at)].whole = true;
        nodes[static_cast<std::size_t>(at)].rare = row >= kCommonRows;
    }
    return nodes;
}

}  // namespace

SlotSequence::SlotSequence(std::size_t slots) : slots_(slots) {
    const std::vector<Node> nodes = codeTree();
    // States: each node's mark slots (one for a dot, three for a dash) and the slot after it
    // within the character; then the three slots of a gap between characters and any longer.
    std::vector<int> markFirst(nodes.size(), -1);
    std::vector<int> within(nodes.size(), -1);
    std::vector<std::vector<int>> successors;
    std::vector<std::vector<double>> costs;  // of each successor's edge, in units of rareCost
    auto add = [&](bool down) {
        states_.push_back({down, 0, 0});
        successors.emplace_back();
        costs.emplace_back();
        return static_cast<int>(states_.size() - 1);
    };
    for (std::size_t n = 1; n < nodes.size(); ++n) {
        markFirst[n] = add(true);
        if (nodes[n].dashLast) {
            add(true);
            add(true);
        }
        if (nodes[n].dot >= 0 || nodes[n].dash >= 0) {
            within[n] = add(false);
        }
    }
    const int gap = add(false);  // gap, gap + 1, gap + 2, then gap + 3 for any longer
    add(false);
    add(false);
    const int longer = add(false);
    auto link = [&](int from, int to, double cost = 0.0) {
        successors[static_cast<std::size_t>(from)].push_back(to);
        costs[static_cast<std::size_t>(from)].push_back(cost);
    };
    auto linkChildren = [&](int from, const Node& node) {
        for (const int child : {node.dot, node.dash}) {
            if (child >= 0) {
                link(from, markFirst[static_cast<std::size_t>(child)]);
            }
        }
    };
    for (std::size_t n = 1; n < nodes.size(); ++n) {
        const int first = markFirst[n];
        const int last = first + (nodes[n].dashLast ? 2 : 0);
        for (int s = first; s < last; ++s) {
            link(s, s + 1);
        }
        if (within[n] >= 0) {
            link(last, within[n]);
            linkChildren(within[n], nodes[n]);
        }
        if (nodes[n].whole) {
            link(last, gap, nodes[n].rare ? 1.0 : 0.0);
        }
    }
    link(gap, gap + 1);
    link(gap + 1, gap + 2);
    link(gap + 2, longer);
    link(longer, longer);
    linkChildren(gap + 2, nodes[0]);
    linkChildren(longer, nodes[0]);
    for (std::size_t s = 0; s < states_.size(); ++s) {
        states_[s].firstNext = static_cast<int>(next_.size());
        states_[s].nextCount = static_cast<int>(successors[s].size());
        next_.insert(next_.end(), successors[s].begin(), successors[s].end());
        rare_.insert(rare_.end(), costs[s].begin(), costs[s].end());
    }
    score_.resize(states_.size());
    scratch_.resize(states_.size());
    back_.resize(slots_ * states_.size());
}

void SlotSequence::decode(std::span<const double> ratios, std::span<std::uint8_t> key,
                          double rareCost) {
    const std::size_t n = std::min({ratios.size(), key.size(), slots_});
    if (n == 0) {
        return;
    }
    const std::size_t count = states_.size();
    // A run may start in any state.
    for (std::size_t s = 0; s < count; ++s) {
        score_[s] = states_[s].down ? ratios[0] : 0.0;
    }
    for (std::size_t t = 1; t < n; ++t) {
        std::fill(scratch_.begin(), scratch_.end(), -HUGE_VAL);
        std::int16_t* back = back_.data() + t * count;
        for (std::size_t s = 0; s < count; ++s) {
            const State& state = states_[s];
            for (int k = 0; k < state.nextCount; ++k) {
                const auto edge = static_cast<std::size_t>(state.firstNext + k);
                const auto to = static_cast<std::size_t>(next_[edge]);
                const double score =
                    rareCost > 0.0 ? score_[s] - rareCost * rare_[edge] : score_[s];
                if (score > scratch_[to]) {
                    scratch_[to] = score;
                    back[to] = static_cast<std::int16_t>(s);
                }
            }
        }
        for (std::size_t s = 0; s < count; ++s) {
            score_[s] = scratch_[s] + (states_[s].down ? ratios[t] : 0.0);
        }
    }
    auto at =
        static_cast<std::size_t>(std::max_element(score_.begin(), score_.end()) - score_.begin());
    for (std::size_t t = n; t-- > 0;) {
        key[t] = states_[at].down ? 1 : 0;
        if (t > 0) {
            at = static_cast<std::size_t>(back_[t * count + at]);
        }
    }
}

}  // namespace keldora
