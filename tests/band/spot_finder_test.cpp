// Calls of the amateur form, the spotting contexts of a channel's copy, and the book that
// keeps one spot per station.
#include "band/spot_finder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace keldora {
namespace {

// Rows that pass and rows that fail mark the borders of the form. Four letters after the digit
// pass in JA1ABCD and five fail in K7ABCDE; a call ending in a digit, as K7GT7, fails; a slash
// needs a part on both sides of it. The common words of a contact, such as 599, 5NN, CQ and TEST,
// must fail too, or they would be spotted as stations.
TEST(AmateurCall, TakesTheCommonAndPortableFormsAndNothingElse) {
    struct Case {
        const char* word;
        bool call;
    };
    const Case cases[] = {
        {"K7GT", true},         {"W1AW", true},        {"IK2XYZ", true},     {"9A1AA", true},
        {"2E0ABC", true},       {"3DA0XYZ", true},     {"JA1ABCD", true},    {"EA8/DL1ABC", true},
        {"DL1ABC/P", true},     {"DL1ABC/MM", true},   {"DL1ABC/QRP", true}, {"W1AW/4", true},
        {"DL1ABC/EA8", true},   {"VP2E/K7GT/P", true}, {"599", false},       {"5NN", false},
        {"CQ", false},          {"DE", false},         {"TEST", false},      {"73", false},
        {"K7", false},          {"7GT", false},        {"K7GT7", false},     {"K7ABCDE", false},
        {"ABCD1X", false},      {"K7G@", false},       {"DL1ABC/", false},   {"/DL1ABC", false},
        {"DL1ABC/PP/P", false}, {"R599", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(isAmateurCall(c.word), c.call);
    }
}

// A new spotter for every copy, so that a call counted in one case cannot confirm a call in the
// next.
std::vector<HeardCall> readAll(std::string_view copy) {
    CallSpotter spotter;
    std::vector<HeardCall> heard;
    spotter.read(copy, heard);
    return heard;
}

TEST(CallSpotter, ConfirmsACallCopiedTwiceInItsContext) {
    struct Case {
        const char* name;
        const char* copy;
        std::vector<std::pair<std::string, SpotKind>> heard;
    };
    // Two copies need not be neighbours: IK2XYZ follows DE in two overs and is confirmed. Place
    // matters as well as number: W1AW stands three times in "the called station", but not after
    // DE, so it gives nothing. The last row has no blank after K7G, so that word may still grow
    // and is not read yet.
    const Case cases[] = {
        {"cq", "CQ CQ DE K7GT K7GT K ", {{"K7GT", SpotKind::cq}}},
        {"contest", "CQ TEST K7GT TEST K7GT ", {{"K7GT", SpotKind::cq}}},
        {"test alone", "TEST DL1ABC/P DL1ABC/P ", {{"DL1ABC/P", SpotKind::cq}}},
        {"qso", "W1AW DE IK2XYZ IK2XYZ UR 599 ", {{"IK2XYZ", SpotKind::dx}}},
        {"beacon", "VVV VVV DE DL0ABC DL0ABC ", {{"DL0ABC", SpotKind::beacon}}},
        {"twice across overs",
         "W1AW DE IK2XYZ UR 599 BK W1AW DE IK2XYZ TU ",
         {{"IK2XYZ", SpotKind::dx}}},
        {"once only", "CQ CQ DE K7GT K ", {}},
        {"the called station", "W1AW W1AW DE IK2XYZ K W1AW ", {}},
        {"not a call", "CQ CQ DE 599 599 ", {}},
        {"a third word is no repeat", "DE K7GT W1AW W1AW ", {}},
        {"an unfinished word waits", "CQ DE K7GT K7G", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<HeardCall> heard = readAll(c.copy);
        // An assertion that stops the case, because the loop below indexes both lists by the size
        // of one.
        ASSERT_EQ(heard.size(), c.heard.size());
        for (std::size_t i = 0; i < heard.size(); ++i) {
            EXPECT_EQ(heard[i].call, c.heard[i].first);
            EXPECT_EQ(heard[i].kind, c.heard[i].second);
        }
    }
}

TEST(CallSpotter, AWrongCopyDoesNotCountForTheRightOne) {
    // Copied once wrong and once right: nothing yet; right again: the right call.
    CallSpotter spotter;
    std::vector<HeardCall> heard;
    // K7GI has the form of a call, so it can't be thrown out by its shape. Copies are counted by
    // exact text, one for K7GI and one for K7GT.
    std::string copy = "CQ DE K7GI K CQ DE K7GT K ";
    spotter.read(copy, heard);
    EXPECT_TRUE(heard.empty());
    // The text grows and is handed over whole again. If the spotter counted the old part a second
    // time, K7GI would reach two copies and be reported as well, so the single result below also
    // shows that old text is not counted twice.
    copy += "CQ DE K7GT K ";
    spotter.read(copy, heard);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].call, "K7GT");
}

Spot spotOf(const char* call, double offsetHz, double snrDb, double timeS) {
    Spot s;
    s.call = call;
    s.offsetHz = offsetHz;
    s.snrDb = snrDb;
    s.timeS = timeS;
    return s;
}

TEST(SpotBook, SpotsOnceAmongNeighboursAtTheStrongest) {
    SpotBook book;
    // The three K7GT offers lie 60 Hz apart, from 640 to 760 Hz, and become one spot that takes
    // the offset of the 12 dB offer, though a weaker one came first and another last. W1AW at the
    // same 760 Hz stays apart, since the call is part of what makes a neighbour.
    book.offer(spotOf("K7GT", 700.0, 5.0, 10.0));
    book.offer(spotOf("K7GT", 760.0, 12.0, 10.5));  // the real one
    book.offer(spotOf("K7GT", 640.0, 3.0, 11.0));
    book.offer(spotOf("W1AW", 760.0, 9.0, 11.0));  // another station
    std::vector<Spot> spots;
    book.due(12.0, spots);
    EXPECT_TRUE(spots.empty());  // still held
    // W1AW, offered at 11.0, has now waited 3 s and comes out together with K7GT.
    book.due(14.0, spots);
    ASSERT_EQ(spots.size(), 2u);
    EXPECT_EQ(spots[0].call, "K7GT");
    EXPECT_EQ(spots[0].offsetHz, 760.0);
    EXPECT_EQ(spots[1].call, "W1AW");
}

TEST(SpotBook, SpotsTheSameStationAgainOnlyAfterTenMinutes) {
    SpotBook book;
    std::vector<Spot> spots;
    // The list is not cleared between the calls, so due() adds to it and the indexes below count
    // spots over the whole test. Each due() comes 5 s after its offer, when the hold is over.
    book.offer(spotOf("K7GT", 700.0, 9.0, 0.0));
    book.due(5.0, spots);
    book.offer(spotOf("K7GT", 702.0, 9.0, 100.0));  // same station, too soon
    book.due(105.0, spots);
    book.offer(spotOf("K7GT", 1500.0, 9.0, 200.0));  // elsewhere in the band: a new spot
    book.due(205.0, spots);
    // 601 s after the first spot, but 501 s after the offer that was turned down at 100. It is
    // spotted, so a refused offer does not start the ten minutes again.
    book.offer(spotOf("K7GT", 700.0, 9.0, 601.0));
    book.due(606.0, spots);
    ASSERT_EQ(spots.size(), 3u);
    EXPECT_EQ(spots[1].offsetHz, 1500.0);
    EXPECT_EQ(spots[2].timeS, 601.0);
}

}  // namespace
}  // namespace keldora
