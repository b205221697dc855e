// --skim with the screen in a real terminal (tmux): the band map of a generated band played in
// real time, the selection, the dive into a channel's own screen and back, the map held after
// the input, and the ways a run ends (Escape, a stop signal) with spots.txt complete.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/temp_folder.h"
#include "support/tmux_session.h"

namespace keldora {
namespace {

using namespace std::chrono_literals;
using test::shellQuoted;

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

bool has(const std::string& row, std::string_view text) {
    return row.find(text) != std::string::npos;
}

// A folder with a band of three stations (36 s at 12 kHz) and a tmux window for the program.
struct BandSession {
    test::TempFolder folder;
    test::Tmux tmux;

    BandSession() {
        test::ChildOptions options;
        options.folder = folder.path();
        const test::ChildResult band = test::runChild(
            KELDORA_BAND,
            {"--out", "band.wav", "--truth", "truth.json", "--signal", "700:22:15:CQ:K7GT",
             "--signal", "1500:26:12:DX:IK2XYZ", "--signal", "2200:18:20:CQ:DL1ABC"},
            options);
        EXPECT_EQ(band.exitStatus, 0) << band.err;
    }

    // The program with `arguments`; its pid in keldora.pid, its exit status in exit.status.
    void start(const std::string& arguments, const std::string& environment = "") const {
        const std::string script = "echo $$ > keldora.pid; exec env COLORTERM=truecolor " +
                                   environment + " " + shellQuoted(test::keldoraBinary()) + " " +
                                   arguments;
        tmux.start(folder.path().string(),
                   "sh -c " + shellQuoted(script) + "; echo $? > exit.status; sleep 600");
    }

    int exitStatus(std::chrono::milliseconds within = 15s) const {
        return test::exitStatusIn(folder, within);
    }

    pid_t pid() const { return static_cast<pid_t>(std::stoi(folder.read("keldora.pid"))); }

    // The spot lines a headless run of the same file gives.
    std::string headlessSpots() const {
        test::ChildOptions options;
        options.folder = folder.path();
        const test::ChildResult r = test::runChild(
            test::keldoraBinary(),
            {"--skim", "--input", "band.wav", "--freq", "14000", "--dir", "headless"}, options);
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        return r.out;
    }

    // Whether the terminal was given back: the main screen, the cursor shown, keypad mode off.
    std::string terminalModes() const {
        return tmux.pane("#{alternate_on} #{cursor_flag} #{keypad_flag}");
    }
};

// Row `row` (from 1) holds the selection's pointer and `text`; row 0: any row of the list.
auto selectedRow(int row, std::string_view text) {
    return [row, text](const std::vector<std::string>& rows) {
        for (int at = row == 0 ? 11 : row; at <= (row == 0 ? 23 : row); ++at) {
            const std::string& r = rows[static_cast<std::size_t>(at - 1)];
            if (r.rfind("►", 0) == 0 && has(r, text)) {
                return true;
            }
        }
        return false;
    };
}

TEST(BandScreenEndToEnd, TheMapTheDiveIntoAChannelAndBackAndEscapeToEnd) {
    BandSession s;
    std::filesystem::create_directory(s.folder / "headless");
    const std::string headless = s.headlessSpots();
    ASSERT_EQ(linesOf(headless).size(), 3u) << headless;

    s.start("--skim --input band.wav --freq 14000 --realtime 4");
    ASSERT_TRUE(s.tmux.waitForText(25, "Canali 3")) << s.tmux.dump();
    EXPECT_EQ(s.terminalModes(), "1 0 1") << "alternate screen, hidden cursor, keypad mode";
    std::vector<std::string> rows = s.tmux.screen();
    EXPECT_TRUE(has(rows[0], "TELVARINOMESKADORYN  mappa della banda")) << s.tmux.dump();
    EXPECT_TRUE(has(rows[24], " Centro 14003.00 kHz  Ampiezza 6.0 kHz  Canali 3")) << rows[24];
    EXPECT_TRUE(has(rows[7], "┬")) << "the scale";
    EXPECT_TRUE(has(rows[8], "14000.41")) << rows[8];
    EXPECT_TRUE(has(rows[9], "Nominativo SNR WPM Testo")) << rows[9];
    EXPECT_TRUE(has(rows[23], "INVIO = ascolto canale")) << rows[23];
    // Sorted by frequency, the first selected.
    EXPECT_TRUE(selectedRow(11, "14000.70")(rows)) << s.tmux.dump();
    EXPECT_TRUE(has(rows[11], "14001.50")) << s.tmux.dump();
    EXPECT_TRUE(has(rows[12], "14002.20")) << s.tmux.dump();
    // The calls, once heard twice, in their column.
    ASSERT_TRUE(s.tmux.waitFor(
        [](const std::vector<std::string>& r) {
            return has(r[10], "  K7GT  ") && has(r[11], "  IK2XYZ  ") && has(r[12], "  DL1ABC  ");
        },
        15s))
        << s.tmux.dump();

    // Down, Up and Down again: the second channel; Enter opens its screen.
    s.tmux.keys("Down Up Down");
    ASSERT_TRUE(s.tmux.waitFor(selectedRow(12, "14001.50"), 5s)) << s.tmux.dump();
    s.tmux.keys("Enter");
    ASSERT_TRUE(s.tmux.waitForText(19, "ESC = ritorno alla mappa", 5s)) << s.tmux.dump();
    rows = s.tmux.screen();
    EXPECT_TRUE(has(rows[17], "TELVARINOMESKADORYN")) << s.tmux.dump();
    EXPECT_TRUE(has(rows[20], "Canale 14001.50 kHz")) << s.tmux.dump();
    EXPECT_TRUE(has(rows[21], "Nominativo IK2XYZ")) << s.tmux.dump();
    EXPECT_TRUE(has(rows[24], "Base tempi:")) << rows[24];
    // Its trace and ticker go on as the channel decodes.
    ASSERT_TRUE(s.tmux.waitFor(
        [](const std::vector<std::string>& r) {
            int marks = 0;
            for (int row = 1; row <= 16; ++row) {
                marks += has(r[static_cast<std::size_t>(row)], "*") ? 1 : 0;
            }
            return marks >= 3 && has(r[0], "IK2XYZ");
        },
        10s))
        << s.tmux.dump();

    // Escape: back on the map, the selection on its channel (a row higher once the first
    // channel has closed).
    s.tmux.keys("Escape");
    ASSERT_TRUE(s.tmux.waitForText(1, "mappa della banda", 5s)) << s.tmux.dump();
    EXPECT_TRUE(selectedRow(0, "14001.50")(s.tmux.screen())) << s.tmux.dump();

    // The input ends: the spots are all out, and the map stays until Escape.
    ASSERT_TRUE(s.tmux.waitForText(1, "ingresso terminato", 20s)) << s.tmux.dump();
    EXPECT_TRUE(s.tmux.waitForText(25, "Spot 3", 5s)) << s.tmux.dump();
    EXPECT_EQ(s.folder.read("spots.txt"), headless);
    // The held map still dives (K7GT's channel closed in the pause after its calls).
    s.tmux.keys("End Enter");
    ASSERT_TRUE(s.tmux.waitForText(21, "Canale 14002.20 kHz", 5s)) << s.tmux.dump();
    EXPECT_TRUE(has(s.tmux.screen()[21], "Nominativo DL1ABC")) << s.tmux.dump();
    s.tmux.keys("Escape");
    ASSERT_TRUE(s.tmux.waitFor(selectedRow(0, "14002.20"), 5s)) << s.tmux.dump();
    EXPECT_EQ(s.exitStatus(300ms), -1) << "still running";

    s.tmux.keys("Escape");
    ASSERT_EQ(s.exitStatus(), 0) << s.tmux.dump();
    EXPECT_EQ(s.terminalModes(), "0 1 0");
    for (const std::string& row : s.tmux.screen()) {
        EXPECT_FALSE(has(row, "mappa della banda")) << s.tmux.dump();
    }
    EXPECT_EQ(s.folder.read("spots.txt"), headless);
    EXPECT_FALSE(s.folder.exists("keldora.txt"));
}

// Escape on the map and the stop signals end a run in the middle of the input: the spots of
// the calls heard so far are flushed into spots.txt and the terminal is given back. A window
// smaller than 80x25 shows the single-signal screen's notice meanwhile.
TEST(BandScreenEndToEnd, EscapeAndStopSignalsEndARunWithItsSpotsFlushed) {
    for (const int stop : {0, SIGTERM, SIGINT}) {
        SCOPED_TRACE(stop == 0 ? "Escape" : strsignal(stop));
        BandSession s;
        s.start("--skim --input band.wav --freq 14000 --realtime 2");
        ASSERT_TRUE(s.tmux.waitFor(
            [](const std::vector<std::string>& r) { return has(r[10], "  K7GT  "); }, 20s))
            << s.tmux.dump();
        if (stop == SIGTERM) {
            s.tmux.resize(60, 20);
            EXPECT_TRUE(s.tmux.waitForText(1, "troppo piccolo", 5s)) << s.tmux.dump();
            s.tmux.resize(80, 25);
            EXPECT_TRUE(s.tmux.waitForText(1, "mappa della banda", 5s)) << s.tmux.dump();
        }
        if (stop == 0) {
            s.tmux.keys("Escape");
        } else if (stop == SIGINT) {
            s.tmux.keys("C-c");
        } else {
            ASSERT_EQ(::kill(s.pid(), stop), 0);
        }
        ASSERT_EQ(s.exitStatus(), 0) << s.tmux.dump();
        EXPECT_EQ(s.terminalModes(), "0 1 0");
        EXPECT_TRUE(has(s.folder.read("spots.txt"), "14000.7  K7GT")) << s.folder.read("spots.txt");
    }
}

TEST(BandScreenEndToEnd, ATerminalThatCannotShowTheMapIsAUsageError) {
    BandSession s;
    s.start("--skim --input band.wav 2> errors.txt", "TERM=dumb");
    ASSERT_EQ(s.exitStatus(), 2) << s.tmux.dump();
    EXPECT_TRUE(has(s.folder.read("errors.txt"), "--headless")) << s.folder.read("errors.txt");
    EXPECT_FALSE(s.folder.exists("spots.txt"));
}

}  // namespace
}  // namespace keldora
