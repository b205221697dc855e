// A cluster client's session without sockets: the login, the commands, and the limits that cut
// off bad clients, each with the line the client is told.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cluster/cluster_session.h"

namespace keldora {
namespace {

struct Talk {
    ClusterSession session{"KELDORA-#", ClusterLimits{}, 0.0};
    SpotHistory history;
    std::string out;
    SessionEnd say(const std::string& bytes, double nowS = 1.0) {
        out.clear();
        return session.receive(bytes, nowS, history, out);
    }
};

// The number is part of the call, so a test can tell from the text which spots were listed and in
// what order.
std::string spotLine(int i) { return "DX de KELDORA-#:   14025.3  K" + std::to_string(i) + "GT"; }

TEST(ClusterSession, LogsInWithAValidCallAndGreets) {
    const struct {
        const char* name;
        const char* typed;
        // The session keeps the call in capitals and with its SSID. Telnet commands ahead of the
        // call must be dropped without a trace, since their bytes would otherwise spoil the call
        // or count as binary input. A backspace takes back the character before it: K7GX,
        // backspace, T is K7GT.
        const char* call;
    } cases[] = {
        {"plain", "ik2xyz\r\n", "IK2XYZ"},
        {"LF only", "K7GT\n", "K7GT"},
        {"with a node's SSID", "ik2xyz-2\r\n", "IK2XYZ-2"},
        {"portable", "EA8/DL1ABC\r\n", "EA8/DL1ABC"},
        {"telnet negotiation first", "\xff\xfd\x01\xff\xfb\x03\xff\xfa\x18\x01\xff\xf0K7GT\r\n",
         "K7GT"},
        {"backspaced", "K7GX\bT\r\n", "K7GT"},
        {"in pieces", "K7", "K7GT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Talk t;
        t.history.add(spotLine(1));
        ASSERT_EQ(t.say(c.typed), SessionEnd::none);
        // K7 without a line end is kept and not judged yet. GT and a lone CR complete it, so CR by
        // itself ends a line, and the greeting checked below is the answer to this second piece.
        if (std::string(c.name) == "in pieces") {
            EXPECT_FALSE(t.session.loggedIn());
            ASSERT_EQ(t.say("GT\r"), SessionEnd::none);
        }
        EXPECT_TRUE(t.session.loggedIn());
        EXPECT_EQ(t.session.call(), c.call);
        EXPECT_EQ(t.out, "Hello " + std::string(c.call) +
                             ", this is KELDORA-#, a CW skimmer. 1 spots held: sh/dx [N] lists "
                             "the last N, bye ends.\r\n");
    }
}

TEST(ClusterSession, RefusesWhatIsNotAnAmateurCall) {
    // The last row has a good call in front, so its three-digit SSID is what fails; IK2XYZ-2
    // passes above. Two calls on a line are refused as well, even though each is valid alone.
    for (const char* typed : {"hello\r\n", "12345\r\n", "K7GT K7GT\r\n", "N0CALL-123\r\n"}) {
        SCOPED_TRACE(typed);
        Talk t;
        EXPECT_EQ(t.say(typed), SessionEnd::badCall);
        EXPECT_FALSE(t.session.loggedIn());
        EXPECT_NE(t.out.find("is not a valid amateur call. Goodbye.\r\n"), std::string::npos)
            << t.out;
        // The session remembers why it ended and gives the same reason for later bytes, so a good
        // call can't reopen it.
        EXPECT_EQ(t.say("K7GT\r\n"), SessionEnd::badCall) << "an ended session stays ended";
    }
}

TEST(ClusterSession, AnswersItsCommands) {
    Talk t;
    for (int i = 1; i <= 30; ++i) {
        t.history.add(spotLine(i));
    }
    ASSERT_EQ(t.say("K7GT\r\n"), SessionEnd::none);
    // The expected listing, oldest first, with both ends included.
    auto lastLines = [&](int from, int to) {
        std::string text;
        for (int i = from; i <= to; ++i) {
            text += spotLine(i) + "\r\n";
        }
        return text;
    };
    // All the rows run in one session, so a command that ended it would also fail the rows after
    // it. With 30 spots held, sh/dx alone gives the last ten, 21 to 30, and asking for 50 gives
    // the 30 there are. Zero is refused with the same words as a text that is no number. Commands
    // are taken in either case and named in capitals in the reply, and blank lines get no answer.
    const struct {
        const char* typed;
        std::string answer;
    } cases[] = {
        {"sh/dx\r\n", lastLines(21, 30)},
        {"SH/DX 3\r\n", lastLines(28, 30)},
        {"show/dx 50\r\n", lastLines(1, 30)},
        {"sh/dx many\r\n", "sh/dx takes a number of spots, as sh/dx 20.\r\n"},
        {"sh/dx 0\r\n", "sh/dx takes a number of spots, as sh/dx 20.\r\n"},
        {"set/skimmer on\r\n", "Sorry, SET/SKIMMER is not supported by this skimmer.\r\n"},
        {"unset/dx\r\n", "Sorry, UNSET/DX is not supported by this skimmer.\r\n"},
        {"dir\r\n", "Sorry, DIR is not a command here: sh/dx [N] lists spots, bye ends.\r\n"},
        {"\r\n\r\n   \r\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(t.say(c.typed), SessionEnd::none);
        EXPECT_EQ(t.out, c.answer);
    }
}

TEST(ClusterSession, ShowDxWithNothingHeldSaysSo) {
    Talk t;
    t.say("K7GT\r\n");
    t.say("sh/dx\r\n");
    EXPECT_EQ(t.out, "No spots yet.\r\n");
}

TEST(ClusterSession, ByeAndQuitEndTheSession) {
    for (const char* typed : {"bye\r\n", "QUIT\r\n", "b\r\n"}) {
        SCOPED_TRACE(typed);
        Talk t;
        t.say("K7GT\r\n");
        EXPECT_EQ(t.say(typed), SessionEnd::bye);
        EXPECT_EQ(t.out, "73 de KELDORA-#. Goodbye.\r\n");
    }
}

TEST(ClusterSession, CutsOffBadInput) {
    const std::string longLine(257, 'A');
    // The long line has no line end, so the session must cut it off at byte 257 and not wait for
    // the rest. The flood is made of empty lines, which are neither too long nor binary nor a
    // wrong call, so the amount of input alone ends it.
    const struct {
        const char* name;
        std::string bytes;
        SessionEnd end;
        const char* told;
    } cases[] = {
        {"a line over 256 bytes", longLine, SessionEnd::lineTooLong,
         "Line longer than 256 bytes. Goodbye.\r\n"},
        {"binary garbage", std::string(17, '\x01'), SessionEnd::garbage,
         "Binary input is not understood here. Goodbye.\r\n"},
        {"high bytes", std::string(40, '\xe9'), SessionEnd::garbage,
         "Binary input is not understood here. Goodbye.\r\n"},
        {"a flood", std::string(5000, '\n'), SessionEnd::flood,
         "Too much input too fast. Goodbye.\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The limits hold before and after the login, with the same farewell. Before it, none of
        // these inputs may be reported as a bad call instead.
        for (const bool loggedIn : {false, true}) {
            Talk t;
            if (loggedIn) {
                t.say("K7GT\r\n");
            }
            EXPECT_EQ(t.say(c.bytes), c.end);
            EXPECT_EQ(t.out, c.told);
        }
    }
}

TEST(ClusterSession, LimitsAreNotTrippedByOrdinaryUse) {
    Talk t;
    // 4 and 252 make 256, so CR and LF are not counted in the length, and the blanks after the
    // call are dropped before it is checked.
    const std::string line256 = "K7GT" + std::string(252, ' ') + "\r\n";
    EXPECT_EQ(t.say(line256), SessionEnd::none) << "exactly 256 bytes is a line";
    // 4000 bytes a second, for ten seconds, is no flood.
    for (int second = 0; second < 10; ++second) {
        // Forty lines of 98 blanks and a line end are 4000 bytes, all at the same instant of each
        // second. The lines are blank so that nothing but their amount could end the session.
        for (int i = 0; i < 40; ++i) {
            ASSERT_EQ(t.say(std::string(98, ' ') + "\r\n", second + 2.0), SessionEnd::none);
        }
    }
    // A few stray control bytes are forgiven.
    EXPECT_EQ(t.say("\x01\x02\x03\r\n"), SessionEnd::none);
}

TEST(ClusterSession, ASilentClientIsEndedAtTheLoginTimeout) {
    ClusterLimits limits;
    limits.loginTimeoutS = 2.0;
    // The session begins at 10.0 with 2 s to log in. The time runs from that start, not from zero,
    // and the limit itself is already too late: 11.9 passes and 12.0 ends it.
    ClusterSession silent("KELDORA-#", limits, 10.0);
    std::string out;
    EXPECT_EQ(silent.tick(11.9, out), SessionEnd::none);
    EXPECT_EQ(out, "");
    EXPECT_EQ(silent.tick(12.0, out), SessionEnd::loginTimeout);
    EXPECT_EQ(out, "No call given in time. Goodbye.\r\n");

    ClusterSession loggedIn("KELDORA-#", limits, 10.0);
    SpotHistory history;
    loggedIn.receive("K7GT\r\n", 11.0, history, out);
    out.clear();
    EXPECT_EQ(loggedIn.tick(1000.0, out), SessionEnd::none) << "the timeout is for the login";
    EXPECT_EQ(out, "");
}

TEST(SpotHistory, KeepsTheLastThousand) {
    SpotHistory history;
    // Of the numbers 0 to 1004 the first five are pushed out, so 5 is the oldest one left.
    for (int i = 0; i < 1005; ++i) {
        history.add(spotLine(i));
    }
    EXPECT_EQ(history.size(), SpotHistory::kHeld);
    EXPECT_EQ(history.last(2), spotLine(1003) + "\r\n" + spotLine(1004) + "\r\n");
    // Asking for more than is held gives all of it, beginning with the oldest.
    EXPECT_EQ(history.last(5000).substr(0, spotLine(5).size()), spotLine(5));
}

}  // namespace
}  // namespace keldora
