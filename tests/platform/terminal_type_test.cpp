// Which values of TERM the screen takes, asked of this machine's terminal database.
#include "platform/terminal_type.h"

#include <gtest/gtest.h>

#include <string>

namespace keldora {
namespace {

TEST(TerminalType, OnlyATypeThatCanPlaceTheCursorCarriesTheScreen) {
    struct Case {
        const char* term;  // null: TERM not set
        bool usable;
        const char* inError;
    };
    const Case cases[] = {
        {nullptr, false, "TERM is not set"},
        {"", false, "TERM is empty"},
        {"dumb", false, "the terminal type dumb cannot place the cursor"},
        {"xterm", true, ""},
        {"vt100", true, ""},
        {"linux", true, ""},
        {"screen", true, ""},
        // Not in the database: taken for ANSI, which is what the screen sends.
        {"no-such-terminal-type", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.term == nullptr ? "(unset)" : c.term);
        std::string error;
        EXPECT_EQ(terminalTypeUsable(c.term, error), c.usable);
        EXPECT_NE(error.find(c.inError), std::string::npos) << error;
        if (c.usable) {
            EXPECT_EQ(error, "");
        }
    }
}

}  // namespace
}  // namespace keldora
