// The spot line in the DX-cluster layout, exactly, and the copy lines.
#include "band/spot_line.h"

#include <gtest/gtest.h>

#include <optional>

namespace keldora {
namespace {

Spot spot(const char* call, double offsetHz, double snrDb, double wpm, SpotKind kind,
          double timeS) {
    Spot s;
    s.call = call;
    s.offsetHz = offsetHz;
    s.snrDb = snrDb;
    s.wpm = wpm;
    s.kind = kind;
    s.timeS = timeS;
    return s;
}

TEST(SpotLine, KeepsTheClusterLayout) {
    struct Case {
        const char* name;
        Spot spot;
        const char* spotter;
        DialFrequency dial;
        const char* line;
    };
    // First row: 14024.0 kHz plus 1300 Hz is 14025.3, 7.2 dB and 21.4 WPM are rounded to 7 and 21,
    // and the seconds of the day become 2259Z. On lower sideband the offset is subtracted: 7030.0
    // less 0.75 is 7029.25, exactly halfway, and it prints as 7029.2. The frequency ends in the
    // same column whatever the length of the spotter's name. The 13 characters of VP2E/DL1ABC/P
    // fill the call's column, so the blank after it moves the rest one place right.
    const Case cases[] = {
        {"the layout itself",
         spot("K7GT", 1300.0, 7.2, 21.4, SpotKind::cq, 22 * 3600 + 59 * 60 + 5),
         "KELDORA",
         {14024.0, false},
         "DX de KELDORA-#:   14025.3  K7GT         CW    7 dB  21 WPM  CQ      2259Z"},
        {"lower sideband",
         spot("IK2XYZ", 750.0, 15.0, 30.0, SpotKind::dx, 61.0),
         "KELDORA",
         {7030.0, true},
         "DX de KELDORA-#:    7029.2  IK2XYZ       CW   15 dB  30 WPM  DX      0001Z"},
        {"no dial: the offset",
         spot("DL0ABC", 612.0, -2.0, 12.0, SpotKind::beacon, 0.0),
         "W1AW",
         {},
         "DX de W1AW-#:          0.6  DL0ABC       CW   -2 dB  12 WPM  BEACON  0000Z"},
        {"a long call keeps a blank",
         spot("VP2E/DL1ABC/P", 0.0, 10.0, 25.0, SpotKind::cq, 0.0),
         "KELDORA",
         {144050.0, false},
         "DX de KELDORA-#:  144050.0  VP2E/DL1ABC/P CW   10 dB  25 WPM  CQ      0000Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(formatSpotLine(c.spot, c.spotter, c.dial), c.line);
    }
}

// A live input's line gives the time of day: its first sample's wall clock plus the spot's time,
// past midnight too.
TEST(SpotLine, ALiveInputsLineCarriesTheTimeOfDay) {
    // 2026-12-29T23:58:30Z
    constexpr std::int64_t kStartMs = 1798588710000;
    struct Case {
        double timeS;
        const char* time;
    };
    // The start is 23:58:30, so 29.9 s later it is 23:58:59.9 and the minute is cut, not rounded
    // up. At 30.0 s the minute turns, and at 95 s it is 00:00:05 of the next day, where the hour
    // must start again from 00.
    for (const Case& c : {Case{0.0, "2358Z"}, Case{29.9, "2358Z"}, Case{30.0, "2359Z"},
                          Case{95.0, "0000Z"}, Case{3600.0 + 95.0, "0100Z"}}) {
        SCOPED_TRACE(c.timeS);
        const std::string line =
            formatSpotLine(spot("K7GT", 1300.0, 7.0, 21.0, SpotKind::cq, c.timeS), "KELDORA",
                           {14024.0, false}, kStartMs);
        // The time is the last five characters of the line, four digits and the Z.
        EXPECT_EQ(line.substr(line.size() - 5), c.time) << line;
    }
}

TEST(SpotLine, CopyLinesGiveTheFrequencyToTenHertz) {
    // 14024 kHz plus 1312 Hz is 14025.312, cut to two decimals of a kilohertz. Without a dial the
    // offset alone is printed, in kilohertz as well. The 5.0 leaves no trace in the line.
    CopyLine line{1312.0, "CQ CQ DE K7GT", 5.0};
    EXPECT_EQ(formatCopyLine(line, {14024.0, false}), "14025.31  CQ CQ DE K7GT");
    EXPECT_EQ(formatCopyLine(line, {}), "1.31  CQ CQ DE K7GT");
}

TEST(SpotLine, TheCentreOfAnIqFileComesFromItsName) {
    struct Case {
        const char* path;
        std::optional<double> khz;
    };
    // A number counts when Hz, kHz or MHz follows it directly and no further letter comes after
    // the unit; the result is in kilohertz, so 7.0255MHz gives 7025.5. Bare digits, as in the gqrx
    // name, and the digits of a time before Z give nothing, and neither does a number too long to
    // be a frequency.
    const Case cases[] = {
        {"SDRSharp_20260101_120000Z_14030000Hz_IQ.wav", 14030.0},
        {"HDSDR_20260101_120000Z_14030kHz_RF.wav", 14030.0},
        {"/srv/rec_7.0255MHz.wav", 7025.5},
        {"gqrx_20260101_120000_14030000_96000_fc.raw", std::nullopt},
        {"band_12000Z.wav", std::nullopt},
        {"14030000Hz/band.wav", std::nullopt},  // a folder's name is not the file's
        {"band_14030000Hzx.wav", std::nullopt},
        {"band.wav", std::nullopt},
        {"band_99999999999999999999999999999999999Hz.wav", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(centreKhzFromFileName(c.path), c.khz);
    }
}

TEST(SpotLine, JsonObjectsCarryTheFrequencyAtRadioOrAsTheOffset) {
    const Spot s = spot("K7GT", 700.04, 7.4, 21.3, SpotKind::cq, 15.2004);
    // The objects give hertz where the text lines give kilohertz: 14025.0 kHz plus 700.04 Hz
    // prints as 14025700.0. The time keeps at most three decimals and loses its trailing zeros, so
    // 15.2004 becomes 15.2.
    EXPECT_EQ(spotJsonLine(s, {14025.0, false}),
              "{\"type\":\"spot\",\"call\":\"K7GT\",\"freq\":14025700.0,\"snr\":7,\"wpm\":21,"
              "\"kind\":\"CQ\",\"t\":15.2}\n");
    EXPECT_EQ(spotJsonLine(s, {}),
              "{\"type\":\"spot\",\"call\":\"K7GT\",\"freq\":700.0,\"snr\":7,\"wpm\":21,"
              "\"kind\":\"CQ\",\"t\":15.2}\n");
    // A word's frequency is rounded to ten hertz: 14030000 less 1234.56 is 14028765.44 and prints
    // as 14028770.0. With no speed known the wpm key is left out, not written as null or zero.
    CopyWord w{-1234.56, "CQ", 12.3456, std::nullopt, 7.04};
    EXPECT_EQ(wordJsonLine(w, {14030.0, false}),
              "{\"type\":\"word\",\"text\":\"CQ\",\"t\":12.346,\"freq\":14028770.0,\"snr\":7.0}\n");
    w.wpm = 20.6;
    // On lower sideband the negative offset raises the frequency: 7030000 plus 1234.56 is
    // 7031234.56, printed as 7031230.0.
    EXPECT_EQ(wordJsonLine(w, {7030.0, true}),
              "{\"type\":\"word\",\"text\":\"CQ\",\"t\":12.346,\"freq\":7031230.0,\"wpm\":21,"
              "\"snr\":7.0}\n");
    // The counts are given as channels, spots, words but printed as channels, words, spots, so
    // values in the wrong order would show here.
    EXPECT_EQ(skimEndJsonLine({3, 1, 42}, 60.5, "end-of-input"),
              "{\"type\":\"end\",\"t\":60.5,\"channels\":3,\"words\":42,\"spots\":1,"
              "\"ended\":\"end-of-input\"}\n");
}

TEST(SpotLine, ALiveInputsObjectsCarryUtcAndTheEndItsOverruns) {
    const char* const utc = "2026-12-22T09:15:02.120Z";
    EXPECT_EQ(
        spotJsonLine(spot("K7GT", 700.0, 7.0, 21.0, SpotKind::cq, 15.2), {14025.0, false}, utc),
        "{\"type\":\"spot\",\"call\":\"K7GT\",\"freq\":14025700.0,\"snr\":7,\"wpm\":21,"
        "\"kind\":\"CQ\",\"t\":15.2,\"utc\":\"2026-12-22T09:15:02.120Z\"}\n");
    // In a word the utc key follows t directly, while in a spot it closes the object. The expected
    // strings fix the order of the keys too.
    EXPECT_EQ(wordJsonLine(CopyWord{700.0, "CQ", 12.5, 20.0, 7.0}, {}, utc),
              "{\"type\":\"word\",\"text\":\"CQ\",\"t\":12.5,\"utc\":\"2026-12-22T09:15:02.120Z\","
              "\"freq\":700.0,\"wpm\":20,\"snr\":7.0}\n");
    // The overruns key appears when a count is passed; the end object of the test before, which
    // passes none, has no such key.
    EXPECT_EQ(skimEndJsonLine({3, 1, 42}, 60.5, "signal", 2),
              "{\"type\":\"end\",\"t\":60.5,\"channels\":3,\"words\":42,\"spots\":1,"
              "\"overruns\":2,\"ended\":\"signal\"}\n");
}

}  // namespace
}  // namespace keldora
