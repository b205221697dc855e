// Deciding a run of dot slots together as whole characters of the code: slots that noise took
// to the wrong side alone come back where only one key of the code fits them.
#include "signal/slot_sequence.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace keldora {
namespace {

std::vector<std::uint8_t> keyOf(const std::string& slots) {
    std::vector<std::uint8_t> key;
    for (const char c : slots) {
        key.push_back(c == '1' ? 1 : 0);
    }
    return key;
}

TEST(SlotSequence, GivesTheKeyOfWholeCharactersBack) {
    // " PARIS ", a slot a dot: clear slots of +-3, and one taken faintly to the wrong side, which
    // a slicer alone would keep. (Without the word gap before it, a run may as well start in the
    // last slot of a dash: the broken P then passes for a slash.)
    const std::string paris = "000000010111011101000101110001011101000101000101010000000";
    struct Case {
        const char* name;
        std::size_t from;  // the slots [from, from + length) of "PARIS "
        std::size_t length;
        std::size_t faint;  // the slot taken faintly to the wrong side (npos: none)
    };
    constexpr std::size_t kNone = std::string::npos;
    const Case cases[] = {
        {"clear", 0, paris.size(), kNone},
        // P's first dash with a hole: a dot and a dot two slots apart is no key of the code.
        {"a dash broken", 0, paris.size(), 10},
        // R's dash starts late: a gap of two and a mark of two.
        {"a gap of two", 0, paris.size(), 31},
        // A's dash runs into the gap after it: a mark of four.
        {"a dash run on", 0, paris.size(), 26},
        // Starting within a character and ending within one.
        {"cut", 12, 30, kNone},
    };
    SlotSequence sequence(256);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string sent = paris.substr(c.from, c.length);
        std::vector<double> ratios;
        for (std::size_t k = 0; k < sent.size(); ++k) {
            const double clear = sent[k] == '1' ? 3.0 : -3.0;
            ratios.push_back(c.from + k == c.faint ? -clear / 6.0 : clear);
        }
        std::vector<std::uint8_t> key(ratios.size(), 2);
        sequence.decode(ratios, key);
        EXPECT_EQ(key, keyOf(sent));
    }
}

TEST(SlotSequence, ARareCharacterNeedsEvidenceOverItsCost) {
    // A clear O, then a slot's gap and a dot, then a clear word gap: the dot makes it an
    // accented O ("---."), a rare character, which only clear enough evidence pays for;
    // otherwise the dot is noise in the gap after the O. (Fainter slots around it would rather
    // turn it into a common neighbour: an 8 with a dot made up in the gap, a 7 with a dash cut.)
    const std::string o = "00000001110111011100";
    const std::string accented = "00000001110111011101";
    struct Case {
        const char* name;
        double dot;  // the dot slot's ratio
        double rareCost;
        const std::string& key;
    };
    const Case cases[] = {
        {"faint dot, no cost", 0.5, 0.0, accented},
        {"faint dot", 0.5, 4.0, o},
        {"clear dot under the cost", 3.0, 4.0, o},
        {"dot over the cost", 6.0, 4.0, accented},
    };
    SlotSequence sequence(256);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> ratios;
        for (const char k : o) {
            ratios.push_back(k == '1' ? 10.0 : -10.0);
        }
        ratios.back() = c.dot;
        for (int k = 0; k < 8; ++k) {
            ratios.push_back(-10.0);
        }
        std::vector<std::uint8_t> key(ratios.size(), 2);
        sequence.decode(ratios, key, c.rareCost);
        EXPECT_EQ(key, keyOf(c.key + "00000000"));
    }
}

}  // namespace
}  // namespace keldora
