/*
 * Pins down how a band map snapshot becomes a text screen, how bin powers become column levels,
 * and how a selection keeps its place while channels open and close. The drawing tests fill a
 * BandMapSnapshot and a BandMapView by hand, draw them, and then either compare the screen with a
 * golden file or read cells back by row and column, both counted from 1. The level tests pass
 * plain vectors of power and floor, with no screen involved. The selection tests change the
 * channel list between calls, as successive frames would, and keep one view throughout, so their
 * steps depend on order.
 */
#include "screen/band_map.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "decoder/sampling_loop.h"
#include "support/screen_dump.h"

namespace keldora {
namespace {

// Both ends are inclusive and 1-based, so the expected text must be exactly last - first + 1
// characters long, trailing blanks included.
std::string rowText(const TextScreen& screen, int row, int first = 1, int last = kScreenColumns) {
    std::string text;
    for (int column = first; column <= last; ++column) {
        text.push_back(static_cast<char>(cellAt(screen, row, column).ch));
    }
    return text;
}

// The parameters are ordered so that tests can leave off the tail, which is not the order of the
// fields: snrDb comes last here but goes in fourth, before wpm. Swapping the two would still pass
// numbers to numbers.
BandMapChannel channel(std::uint32_t id, double khz, std::string call = "", int wpm = 0,
                       std::string copy = "", double snrDb = 10.0) {
    return {id, khz, std::move(call), snrDb, wpm, std::move(copy)};
}

// A 6 kHz band from 14000 kHz: three channels, a spectrum with their peaks and a few of the
// noise's, the middle channel selected.
BandMapSnapshot threeChannels() {
    // The snapshot carries no selection; a test that wants one sets selectedId in its own view.
    // The ids are deliberately out of frequency order, so an id can't be mistaken for a row.
    BandMapSnapshot map;
    map.lowKhz = 14000.0;
    map.highKhz = 14006.0;
    map.channels = {channel(4, 14000.70, "K7GT", 22, "CQ CQ DE K7GT K7GT K", 13.4),
                    channel(2, 14001.52, "IK2XYZ", 25, "W1AW DE IK2XYZ IK2XYZ GM UR 599", 11.0),
                    channel(9, 14002.20, "", 0, "Q CQ DE DL1", 17.0)};
    // Indices count from 0 and screen columns from 1. The 14000.70 kHz channel lies 700 Hz up, 700
    // / 75 = 9.3, hence index 9 and column 10. Index 50 belongs to no channel.
    map.spectrum[9] = 12;
    map.spectrum[20] = 7;
    map.spectrum[29] = 2;
    map.spectrum[50] = 1;
    map.spots = 2;
    return map;
}

TEST(DrawBandMap, ThreeChannelsMatchGolden) {
    const BandMapSnapshot map = threeChannels();
    BandMapView view;
    view.selectedId = 2;
    TextScreen screen;
    drawBandMap(screen, map, view);
    // An empty string means the screen matches; otherwise the returned text appears in the failure
    // message.
    EXPECT_EQ(test::compareWithGolden(screen, "band_map_three.txt"), "");
}

TEST(DrawBandMap, NoChannelYetAndTheEndOfInputMatchGolden) {
    BandMapSnapshot map;
    map.lowKhz = 14018.0;
    map.highKhz = 14114.0;  // I/Q at 96 kHz around 14066 kHz
    map.spots = 17;
    map.overruns = 4096;
    map.inputEnded = true;
    TextScreen screen;
    drawBandMap(screen, map, BandMapView{});
    EXPECT_EQ(test::compareWithGolden(screen, "band_map_empty.txt"), "");
}

TEST(DrawBandMap, LongValuesAreCutToTheirColumns) {
    BandMapSnapshot map = threeChannels();
    // Each value is wider than its field. The call keeps its first 10 characters, while the
    // numbers are clamped, not cut: -150 dB shows as -99 and 1234 as 999.
    map.channels[0].call = "EA8/DL1ABC/QRP";
    map.channels[0].wpm = 1234;
    map.channels[0].snrDb = -150.0;
    const std::string copy = std::string(100, 'A') + "THE END OF THE COPY";
    map.channels[1].copy = copy;
    map.lowKhz = 999990.0;
    map.highKhz = 1000000.0;
    map.spots = 123456789;
    map.overruns = 987654321;
    TextScreen screen;
    drawBandMap(screen, map, BandMapView{});
    EXPECT_EQ(rowText(screen, 11, 13, 31), "EA8/DL1ABC -99 999 ");
    // The copy is cut from the left, so the newest text stays visible: 48 columns hold 29 of the
    // A's and then the 19 characters of the closing phrase.
    EXPECT_EQ(rowText(screen, 12, 32, 79), copy.substr(copy.size() - kCopyColumns));
    EXPECT_EQ(rowText(screen, 12, 80, 80), " ");
    // The status row stops at column 79, as the single-signal status line does.
    EXPECT_EQ(rowText(screen, 25, 1, 79),
              std::string(" Centro 999995.00 kHz  Ampiezza 10.0 kHz  Canali 3  Spot 123456789  "
                          "Overrun 987")
                  .substr(0, 79));
    EXPECT_EQ(cellAt(screen, 25, 80).attr, 0x07);
}

// The selected row stands out from the list; the spectrum's column of each channel is marked
// on the scale and drawn in the channels' colour, the selected one's brighter.
TEST(DrawBandMap, SelectionAndChannelColumns) {
    const BandMapSnapshot map = threeChannels();
    BandMapView view;
    view.selectedId = 9;
    TextScreen screen;
    drawBandMap(screen, map, view);
    // The list starts on row 11, so id 9, third in the snapshot, is on row 13. The highlight has
    // to span the full width and must not spill onto the row above.
    for (int column = 1; column <= kScreenColumns; ++column) {
        SCOPED_TRACE(column);
        EXPECT_EQ(cellAt(screen, 13, column).attr, 0x30);
        EXPECT_EQ(cellAt(screen, 12, column).attr == 0x30, false);
    }
    EXPECT_EQ(cellAt(screen, 13, 1).ch, 0x10);
    EXPECT_EQ(cellAt(screen, 11, 1).ch, ' ');
    // 75 Hz a column: 14000.70 kHz is column 10, 14001.52 column 21, 14002.20 column 30.
    const struct {
        int column;
        std::uint8_t attr;
    } marks[] = {{10, 0x0E}, {21, 0x0E}, {30, 0x0F}};
    for (const auto& mark : marks) {
        SCOPED_TRACE(mark.column);
        EXPECT_EQ(cellAt(screen, 8, mark.column).ch, 0x1E);
        EXPECT_EQ(cellAt(screen, 8, mark.column).attr, mark.attr);
        EXPECT_EQ(cellAt(screen, 7, mark.column).attr, mark.attr);
    }
    // Column 51 has a level but no channel, so it keeps the plain spectrum colour.
    EXPECT_EQ(cellAt(screen, 7, 51).attr, 0x0B);
}

TEST(DrawBandMap, AChannelOutsideTheSpectrumIsListedButNotMarked) {
    BandMapSnapshot map = threeChannels();
    // 14010 kHz is above the 14006 kHz upper edge. It still gets list row 14, but a mark for it
    // would fall beyond the last column.
    map.channels.push_back(channel(12, 14010.0, "W1AW"));
    TextScreen screen;
    drawBandMap(screen, map, BandMapView{});
    EXPECT_EQ(rowText(screen, 14, 1, 21), "  14010.00  W1AW     ");
    int marks = 0;
    for (int column = 1; column <= kScreenColumns; ++column) {
        marks += cellAt(screen, 8, column).ch == 0x1E ? 1 : 0;
    }
    EXPECT_EQ(marks, 3);
}

TEST(SpectrumLevels, PowerOverTheFloorInLevelsOfThreeDb) {
    struct Case {
        const char* name;
        float ratio;  // one bin's power over its floor
        std::uint8_t level;
    };
    // Level 1 starts at 6 dB and each further 3 dB adds one, up to 12. A ratio of 251.3 is 24 dB,
    // and 24 / 3 - 1 = 7. Ratios sit just above a threshold so that rounding can't drop them a
    // level.
    const Case cases[] = {
        {"at the floor", 1.0f, 0},
        {"just under 6 dB", 3.9f, 0},
        {"6 dB", 3.99f, 1},
        {"9 dB", 7.95f, 2},
        {"24 dB", 251.3f, 7},
        {"39 dB", 7944.0f, 12},
        {"far over the top", 1e9f, 12},
        {"no power", 0.0f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> power(800, 0.5f);
        const std::vector<float> floor(800, 0.5f);
        // With 800 bins there are 10 to a column, so bin 405 falls in index 40. Reversed, it
        // counts as bin 799 - 405 = 394, in index 39. The other nine bins stay at the floor, so
        // the column must show its strongest bin and not an average. A floor of 0.5 shows that the
        // ratio counts, not the power itself.
        power[405] = 0.5f * c.ratio;
        SpectrumLevels levels{};
        spectrumLevels(power, floor, false, levels);
        EXPECT_EQ(levels[40], c.level);
        spectrumLevels(power, floor, true, levels);
        EXPECT_EQ(levels[39], c.level) << "reversed";
    }
}

TEST(SpectrumLevels, BinsSpreadOverTheColumnsWhateverTheirNumber) {
    for (const std::size_t bins : {40u, 80u, 81u, 16384u}) {
        SCOPED_TRACE(bins);
        std::vector<float> power(bins, 1.0f);
        const std::vector<float> floor(bins, 1.0f);
        // Peaks in the first and last bins catch a mapping that drops either end, including 81
        // bins, which don't divide evenly over the columns.
        power.front() = 1000.0f;
        power.back() = 1000.0f;
        SpectrumLevels levels{};
        spectrumLevels(power, floor, false, levels);
        EXPECT_GT(levels.front(), 0);
        EXPECT_GT(levels.back(), 0);
        int lit = 0;
        for (const std::uint8_t level : levels) {
            lit += level > 0 ? 1 : 0;
        }
        EXPECT_EQ(lit, bins == 40 ? 4 : 2) << "40 bins: each lights two columns";
    }
    SpectrumLevels levels{};
    // Starting from 5 proves that an empty floor clears old levels instead of leaving them
    // untouched.
    levels.fill(5);
    spectrumLevels(std::vector<float>(100, 1.0f), {}, false, levels);
    EXPECT_EQ(levels, SpectrumLevels{}) << "no floor yet";
}

TEST(SpectrumLevels, HeldPeaksFallOneLevelAFrame) {
    SpectrumLevels shown{};
    shown[0] = 10;
    shown[1] = 0;
    shown[2] = 3;
    SpectrumLevels fresh{};
    fresh[1] = 4;
    fresh[2] = 8;
    // The result is the larger of the fresh level and the shown one less 1: 10 against 0 gives 9,
    // 3 against 8 gives 8. A shown 0 has to stay 0, since the levels are unsigned and a plain
    // decrement would wrap.
    holdPeaks(shown, fresh);
    EXPECT_EQ(shown[0], 9);
    EXPECT_EQ(shown[1], 4);
    EXPECT_EQ(shown[2], 8);
    EXPECT_EQ(shown[3], 0);
}

// Channels are 1 kHz apart with consecutive ids, so with the default firstId the channel at index
// i has id i + 1.
BandMapSnapshot manyChannels(int count, std::uint32_t firstId = 1) {
    BandMapSnapshot map;
    map.lowKhz = 14000.0;
    map.highKhz = 14192.0;
    for (int i = 0; i < count; ++i) {
        map.channels.push_back(channel(firstId + static_cast<std::uint32_t>(i), 14001.0 + i));
    }
    return map;
}

TEST(BandMapSelection, FollowsItsChannelAndFallsBackOnTheNearest) {
    BandMapSnapshot map = manyChannels(5);  // ids 1..5 at 14001..14005
    BandMapView view;
    followSelection(view, map);
    EXPECT_EQ(view.selectedId, 1u) << "the first, when none was selected";
    // Until the operator moves it, the selection is the top channel, whatever opens above.
    map.channels.insert(map.channels.begin(), channel(6, 14000.2));
    followSelection(view, map);
    EXPECT_EQ(view.selectedId, 6u);
    map.channels.erase(map.channels.begin());
    followSelection(view, map);
    EXPECT_EQ(view.selectedId, 1u);

    // From here the selection has been moved by hand, and the next insert at the top has the
    // opposite effect to the earlier one: id 4 stays selected and its index goes from 3 to 4.
    moveSelection(view, map, 3);
    EXPECT_EQ(view.selectedId, 4u);
    // A channel opens below it: the selection stays on its channel, one row further down.
    map.channels.insert(map.channels.begin(), channel(7, 14000.5));
    followSelection(view, map);
    EXPECT_EQ(view.selectedId, 4u);
    EXPECT_EQ(selectedIndex(view, map), 4u);

    // It closes while one opens 100 Hz from it: the nearest in frequency takes over.
    map.channels.erase(map.channels.begin() + 4);
    map.channels.insert(map.channels.begin() + 4, channel(8, 14003.9));
    followSelection(view, map);
    EXPECT_EQ(view.selectedId, 8u);

    map.channels.clear();
    followSelection(view, map);
    // Id 0 stands for no selection, so a real channel can't use it.
    EXPECT_EQ(view.selectedId, 0u);
    EXPECT_EQ(selectedIndex(view, map), std::nullopt);
    moveSelection(view, map, 1);
    EXPECT_EQ(view.selectedId, 0u) << "nothing to move to";
}

TEST(BandMapSelection, MovesStopAtTheEndsAndTheListScrollsToShowIt) {
    const BandMapSnapshot map = manyChannels(30);
    BandMapView view;
    struct Step {
        long rows;
        std::size_t index;
        std::size_t firstShown;
    };
    // The steps add up on one view. Thirteen rows are visible, and the list scrolls only as far as
    // needed: index 13 needs a first row of 1, and index 29 needs 17. Going back to 24 leaves 17
    // alone, because 24 is still in view.
    const Step steps[] = {
        {-1, 0, 0},    {12, 12, 0},  {1, 13, 1},    {13, 26, 14},
        {100, 29, 17}, {-5, 24, 17}, {-13, 11, 11}, {-100, 0, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.rows);
        moveSelection(view, map, step.rows);
        EXPECT_EQ(selectedIndex(view, map), step.index);
        EXPECT_EQ(view.firstShown, step.firstShown);
    }
    // Channels closing under a scrolled list pull it back so that no row is left empty.
    moveSelection(view, map, 100);
    const BandMapSnapshot fewer = manyChannels(15);
    // The selected id 30 is gone, so the nearest survivor, id 15 at index 14, takes over. Fifteen
    // channels in 13 rows put the first shown at 2, which is 14003 kHz.
    followSelection(view, fewer);
    EXPECT_EQ(view.firstShown, 2u);
    EXPECT_EQ(selectedIndex(view, fewer), 14u);

    TextScreen screen;
    drawBandMap(screen, fewer, view);
    EXPECT_EQ(rowText(screen, 11, 1, 10), "  14003.00");
    EXPECT_EQ(rowText(screen, 23, 1, 10), "\x10 14015.00");
}

TEST(BandMapKeys, EachCodeOnceAndEveryKeyReachable) {
    std::set<std::uint16_t> codes;
    std::set<BandMapKey> keys;
    for (const BandMapKeyRow& row : kBandMapKeys) {
        // insert reports false for a code already in the table, which would make one of the two
        // rows unreachable.
        EXPECT_TRUE(codes.insert(row.code).second) << std::hex << row.code;
        keys.insert(row.key);
        EXPECT_EQ(bandMapKey(row.code), row.key);
    }
    // Adding a key to the table means raising this count as well.
    EXPECT_EQ(keys.size(), 8u);
    EXPECT_EQ(bandMapKey(0x4BE0), BandMapKey::none) << "Left";
    EXPECT_EQ(bandMapKey(0x3920), BandMapKey::none) << "Space";
}

TEST(DrawChannelScreen, TheTraceTickerAndSettingsOfTheChannelMatchGolden) {
    TextScreen trace;
    moveCursor(trace, kTraceTopRow, 1);
    printText(trace, "K      ******\xFA\xFA**\xFA\xFA******\xFA\xFA\xFA\xFA\xFA\xFA");
    // Text above and below the trace must not reach the channel screen; only the trace's own rows
    // are taken from this one.
    printAt(trace, "junk outside the trace", 1, 1, 0x4F);
    printAt(trace, "junk outside the trace", 20, 1, 0x4F);
    const std::string ticker = channelTicker("CQ DE K7GT");
    TextScreen screen;
    drawChannelScreen(screen, trace, ticker, Settings{94, 4, 2, 0},
                      channel(3, 14000.70, "K7GT", 22, "CQ DE K7GT", 13.4), false);
    EXPECT_EQ(test::compareWithGolden(screen, "band_map_dive.txt"), "");
    // The ticker is always 79 wide and right-aligned: 10 characters get 69 blanks in front, and of
    // 100 characters the first 21 are dropped.
    EXPECT_EQ(channelTicker("CQ DE K7GT"), std::string(69, ' ') + "CQ DE K7GT");
    const std::string longCopy = std::string(50, 'E') + std::string(50, 'T');
    EXPECT_EQ(channelTicker(longCopy), longCopy.substr(100 - 79));
    EXPECT_EQ(channelTicker(""), std::string(79, ' '));

    // Closed, and with neither a call nor a speed yet.
    drawChannelScreen(screen, trace, ticker, Settings{94, 4, 2, 0},
                      channel(3, 14000.70, "", 0, "", 13.4), true);
    EXPECT_EQ(rowText(screen, 22, 2, 13), "Nominativo -");
    EXPECT_EQ(rowText(screen, 23, 2, 12), "SNR 13 dB  ");
    EXPECT_EQ(rowText(screen, 21, 55, 67), "canale chiuso");
    EXPECT_EQ(cellAt(screen, 21, 55).attr, 0x47) << "in the right panel";
}

}  // namespace
}  // namespace keldora
