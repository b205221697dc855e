/*
 * Sends key codes to a run that has just started and checks what each one does to the settings,
 * screen, ticker, log and decoder. A code is looked up in a table of commands, its action is
 * carried out and the status line is redrawn, except after Escape, which ends the run at once.
 * executeKey() is given a code directly, while pollKeyboard() takes one from the key buffer. Both
 * return true when the run should end. The fixture holds a real log file and a half-decoded
 * letter, so that a key which touches either by mistake is noticed.
 */
#include "commands/keyboard_commands.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <set>
#include <string>

#include "platform/posix_file_system.h"
#include "run/run.h"
#include "screen/screen_frame.h"
#include "support/run_folder.h"
#include "support/screen_dump.h"

namespace keldora {
namespace {

// A time that stands still, so the separator in the log can be compared as exact text.
class FixedClock final : public Clock {
public:
    LocalTime now() override { return LocalTime{2026, 3, 14, 15, 9, 26, 0}; }
};

class QuietHooks final : public RunHooks {
public:
    void message(std::string_view) override {}
};

// A run right after start-up, in a folder of its own, with a few letters decoded.
struct Fixture : test::RunFolder {
    // The file system, clock and hooks are declared before the run because it keeps plain pointers
    // to the first two. Members are destroyed in reverse order, so the run goes first and its
    // pointers stay good until then.
    std::unique_ptr<PosixFileSystem> fs;
    FixedClock clock;
    QuietHooks hooks;
    std::unique_ptr<RunState> run = std::make_unique<RunState>();

    explicit Fixture(const Settings& settings = kDefaultSettings) {
        // The folder belongs to the base class, which is built before the members, so its path is
        // ready here. The file system and the clock must be set before startUp() uses the run.
        fs = std::make_unique<PosixFileSystem>(folder.path());
        run->dos.fs = fs.get();
        run->log.clock = &clock;
        EXPECT_EQ(startUp(*run, StartOptions{test::kBlaster}, hooks), StartResult::running);
        // Put in after start-up and without a redraw, so settings other than the default ones
        // reach the status line when a key redraws it.
        run->settings = settings;
        logLetter(run->log, run->dos, "K");
        // A letter half received. Enter and c must leave it alone, or a key pressed in the middle
        // of a letter would damage the copy.
        run->decoder.pattern = "** ";
        run->decoder.spaceRun = 1;
        run->decoder.level = 200;
        // Away from row 2, column 1, where a new page puts the cursor, so a move can be told from
        // no move.
        moveCursor(run->screen, 5, 30);
    }

    // The log is closed first so that everything written to it is in the file. Call this last in a
    // test, since later log writes would find it closed.
    std::string log() {
        closeLog(run->log, run->dos);
        return folder.read("keldora.txt");
    }
};

// Compares field by field; a setting added to the struct must be added here, or the tests won't
// notice when a key changes it.
bool sameSettings(const Settings& a, const Settings& b) {
    return a.timeBase == b.timeBase && a.letterPause == b.letterPause &&
           a.wordSpacing == b.wordSpacing && a.flagMeter == b.flagMeter;
}

TEST(CommandTable, RowsInOrderEachCodeOnce) {
    // The high byte of a code is the key's scan code and the low byte its character. Two keys may
    // share an action, as the first four rows show, but a code must stand in one row, or the later
    // row would never be reached.
    const KeyCommand expected[] = {
        {0x4E2B, KeyAction::timeBaseUp},      {0x1A8A, KeyAction::timeBaseUp},
        {0x4A2D, KeyAction::timeBaseDown},    {0x1B2B, KeyAction::timeBaseDown},
        {0x1A5B, KeyAction::letterPauseDown}, {0x1B5D, KeyAction::letterPauseUp},
        {0x4BE0, KeyAction::wordSpacingDown}, {0x4DE0, KeyAction::wordSpacingUp},
        {0x1C0D, KeyAction::newPage},         {0x3920, KeyAction::flagMeterToggle},
        {0x2E63, KeyAction::clearTicker},     {0x011B, KeyAction::escape},
    };
    ASSERT_EQ(kKeyCommands.size(), std::size(expected));
    std::set<std::uint16_t> codes;
    for (std::size_t i = 0; i < kKeyCommands.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        EXPECT_EQ(kKeyCommands[i].code, expected[i].code);
        EXPECT_EQ(kKeyCommands[i].action, expected[i].action);
        EXPECT_TRUE(codes.insert(kKeyCommands[i].code).second) << "code in two rows";
    }
}

TEST(ExecuteKey, SettingsChangeAndWrapInTheirWidth) {
    struct Case {
        const char* name;
        std::uint16_t code;
        Settings before;
        Settings after;
    };
    // Values wrap in their own width and are not held at the ends: INT32_MAX - 10 plus 20 is ten
    // past the top, which is INT32_MIN + 9. Space inverts all the bits of the flag instead of
    // swapping two values, so -1 becomes 0 and 0 becomes -1, but 1 becomes -2, which is still not
    // zero and so still on.
    const Case cases[] = {
        {"keypad +", 0x4E2B, {700, 4, 2, -1}, {720, 4, 2, -1}},
        {"key right of P typing e grave", 0x1A8A, {700, 4, 2, -1}, {720, 4, 2, -1}},
        {"keypad -", 0x4A2D, {700, 4, 2, -1}, {680, 4, 2, -1}},
        {"second key right of P typing +", 0x1B2B, {700, 4, 2, -1}, {680, 4, 2, -1}},
        {"keypad - to zero", 0x4A2D, {20, 4, 2, -1}, {0, 4, 2, -1}},
        {"keypad - below zero", 0x4A2D, {0, 4, 2, -1}, {-20, 4, 2, -1}},
        {"timeBase wraps up", 0x4E2B, {INT32_MAX - 10, 4, 2, -1}, {INT32_MIN + 9, 4, 2, -1}},
        {"timeBase wraps down", 0x4A2D, {INT32_MIN + 10, 4, 2, -1}, {INT32_MAX - 9, 4, 2, -1}},
        {"[", 0x1A5B, {700, 4, 2, -1}, {700, 3, 2, -1}},
        {"[ below zero", 0x1A5B, {700, 0, 2, -1}, {700, -1, 2, -1}},
        {"[ wraps", 0x1A5B, {700, INT16_MIN, 2, -1}, {700, INT16_MAX, 2, -1}},
        {"]", 0x1B5D, {700, 4, 2, -1}, {700, 5, 2, -1}},
        {"] wraps", 0x1B5D, {700, INT16_MAX, 2, -1}, {700, INT16_MIN, 2, -1}},
        {"Left", 0x4BE0, {700, 4, 2, -1}, {700, 4, 1, -1}},
        {"Left wraps", 0x4BE0, {700, 4, INT16_MIN, -1}, {700, 4, INT16_MAX, -1}},
        {"Right", 0x4DE0, {700, 4, 2, -1}, {700, 4, 3, -1}},
        {"Right wraps", 0x4DE0, {700, 4, INT16_MAX, -1}, {700, 4, INT16_MIN, -1}},
        {"Space off", 0x3920, {700, 4, 2, -1}, {700, 4, 2, 0}},
        {"Space on", 0x3920, {700, 4, 2, 0}, {700, 4, 2, -1}},
        {"Space on a flag of 1 keeps it on", 0x3920, {700, 4, 2, 1}, {700, 4, 2, -2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(c.before);
        // The expected screen is a copy taken before the key, with the new status line drawn on
        // it. Whatever else the key changes on the screen then shows up as a difference.
        TextScreen expected = f.run->screen;
        drawStatus(expected, f.run->ticker, c.after);
        EXPECT_FALSE(executeKey(*f.run, c.code));
        EXPECT_TRUE(sameSettings(f.run->settings, c.after))
            << f.run->settings.timeBase << " " << f.run->settings.letterPause << " "
            << f.run->settings.wordSpacing << " " << f.run->settings.flagMeter;
        // The status line shows the new value at once; nothing else on screen changes.
        EXPECT_EQ(test::diffDumps(test::dumpScreen(expected), test::dumpScreen(f.run->screen)), "");
        EXPECT_EQ(f.run->screen.cursorRow, 5);
        EXPECT_EQ(f.run->screen.cursorColumn, 30);
    }
}

TEST(ExecuteKey, UnknownKeysChangeNothingButRedrawTheStatusLine) {
    // The whole code must match. 0x4B00 has the high byte of Left, 0x4BE0, and 0x0D2B has the low
    // byte of keypad +, 0x4E2B, but neither is a command. 0x2E43 is a capital C, which does not
    // clear the ticker.
    for (const int code : {0x3B00, 0xE00D, 0x2E43, 0x0D2B, 0x0C2D, 0x4B00, 0x4D00, 0x1C0A, 0x0000,
                           0xFFFF, 0x011C, 0x5BE0}) {
        SCOPED_TRACE(code);
        Fixture f;
        const TextScreen clean = f.run->screen;
        // Scribble over rows 1 and 25: only the status redraw puts them back.
        printAt(f.run->screen, "scribble", 1, 1, 0x70);
        printAt(f.run->screen, "scribble", 25, 1, 0x70);
        const DecoderState decoder = f.run->decoder;
        EXPECT_FALSE(executeKey(*f.run, static_cast<std::uint16_t>(code)));
        EXPECT_TRUE(sameSettings(f.run->settings, kDefaultSettings));
        EXPECT_EQ(test::diffDumps(test::dumpScreen(clean), test::dumpScreen(f.run->screen)), "");
        EXPECT_EQ(f.run->decoder.pattern, decoder.pattern);
        // Just the letter from the fixture: an unknown key writes nothing to the log.
        EXPECT_EQ(f.log(), "K");
    }
}

TEST(ExecuteKey, EscapeEndsWithoutARedraw) {
    Fixture f;
    // The scribble lies on the status line, so a redraw would wipe it and the two dumps would
    // differ.
    printAt(f.run->screen, "scribble", 25, 1, 0x70);
    const std::string before = test::dumpScreen(f.run->screen);
    EXPECT_TRUE(executeKey(*f.run, 0x011B));
    EXPECT_EQ(test::dumpScreen(f.run->screen), before);
    EXPECT_TRUE(sameSettings(f.run->settings, kDefaultSettings));
}

TEST(ExecuteKey, EnterStartsANewPageAndWritesTheSeparator) {
    Fixture f;
    const std::string ticker = f.run->ticker;
    const std::int16_t logColumn = f.run->log.logColumn;
    // Spoils one palette entry. The check further down finds its usual colour again, so a new page
    // restores the palette along with the text.
    setDacEntry(f.run->screen, 2, 1, 1, 1);
    EXPECT_FALSE(executeKey(*f.run, 0x1C0D));
    EXPECT_EQ(f.run->screen.cursorRow, 2);
    EXPECT_EQ(f.run->screen.cursorColumn, 1);
    EXPECT_EQ(f.run->ticker, ticker);
    // The separator goes into the file without being counted in the log column, which stays as the
    // letter K left it.
    EXPECT_EQ(f.run->log.logColumn, logColumn);
    EXPECT_EQ(f.run->decoder.pattern, "** ");
    EXPECT_EQ(f.run->decoder.spaceRun, 1);
    EXPECT_EQ(f.run->screen.dac[2], (Rgb6{0, 32, 12}));
    EXPECT_EQ(test::compareWithGolden(f.run->screen, "after_enter.txt"), "");
    // The separator starts on a line of its own after the K and ends with a line break, so the
    // next letter begins a new line.
    EXPECT_EQ(f.log(), "K\r\n*************** 03-14-2026 15:09:26 ***************\r\n");
}

TEST(ExecuteKey, CClearsTheScreenAndTheTicker) {
    Fixture f;
    setDacEntry(f.run->screen, 63, 0, 0, 0);
    EXPECT_FALSE(executeKey(*f.run, 0x2E63));
    // The ticker is filled with 78 blanks, not emptied, because its length is the width it takes
    // on the screen.
    EXPECT_EQ(f.run->ticker, std::string(78, ' '));
    EXPECT_EQ(f.run->screen.cursorRow, 2);
    EXPECT_EQ(f.run->screen.cursorColumn, 1);
    EXPECT_EQ(f.run->screen.dac[63], (Rgb6{63, 63, 63}));
    EXPECT_EQ(f.run->decoder.pattern, "** ");
    EXPECT_EQ(test::compareWithGolden(f.run->screen, "after_c.txt"), "");
    // The ticker covers columns 1 to 78 of row 1. The last two columns are outside it and have
    // another attribute, so a ticker drawn too wide or too narrow fails at the column named in the
    // message.
    for (int column = 1; column <= 80; ++column) {
        ASSERT_EQ(cellAt(f.run->screen, 1, column).attr, column <= 78 ? 0x1B : 0x0E) << column;
    }
    // Letters keep the ticker at 78 characters from now on.
    shiftTicker(f.run->ticker, 'A');
    EXPECT_EQ(f.run->ticker.size(), 78U);
    EXPECT_EQ(f.log(), "K");
}

TEST(PollKeyboard, NothingWithoutAKeyThenOneKeyPerCallInOrder) {
    Fixture f;
    const std::string before = test::dumpScreen(f.run->screen);
    // With no key waiting there is not even a redraw, so the screen stays exactly as it was.
    EXPECT_FALSE(pollKeyboard(*f.run));
    EXPECT_EQ(test::dumpScreen(f.run->screen), before);

    pushKey(f.run->keys, 0x4E2B);
    pushKey(f.run->keys, 0x1B5D);
    pushKey(f.run->keys, 0x011B);
    pushKey(f.run->keys, 0x4E2B);
    // One key for each call: timeBase has gone from 700 to 720, but the ] behind it has not been
    // acted on, so letterPause is still 4.
    EXPECT_FALSE(pollKeyboard(*f.run));
    EXPECT_EQ(f.run->settings.timeBase, 720);
    EXPECT_EQ(f.run->settings.letterPause, 4);
    EXPECT_FALSE(pollKeyboard(*f.run));
    EXPECT_EQ(f.run->settings.letterPause, 5);
    EXPECT_TRUE(pollKeyboard(*f.run));
    // The second keypad + lies behind Escape and is not carried out, or timeBase would be 740.
    EXPECT_EQ(f.run->settings.timeBase, 720);
    EXPECT_EQ(keyWaiting(f.run->keys), -1);
}

}  // namespace
}  // namespace keldora
