/*
 * Runs one client's dialogue with no sockets or clock of its own. receive charges the input
 * against the flood window, strips telnet commands byte by byte and hands each finished line to
 * line, which takes it as the login call until one is accepted and as a command afterwards. Telnet
 * state, the partial line and the garbage count live in the session, so input may be split
 * anywhere between calls. The endings all go through end, which latches the reason; the caller
 * must also call tick for the login timeout to work.
 */
#include "cluster/cluster_session.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "band/spot_finder.h"

namespace keldora {

namespace {

constexpr unsigned char kIac = 255;
constexpr unsigned char kSb = 250;
constexpr unsigned char kSe = 240;
// Codes 251 to 254 (WILL, WONT, DO, DONT) are each followed by one option byte.
constexpr unsigned char kWill = 251;
constexpr std::size_t kDefaultShowDx = 10;

// Where in a telnet command the input is.
enum TelnetState { kText = 0, kCommand, kOption, kSub, kSubCommand };

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

// Blanks are enough here, since receive has already turned tabs into blanks.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && text.front() == ' ') {
        text.remove_prefix(1);
    }
    while (!text.empty() && text.back() == ' ') {
        text.remove_suffix(1);
    }
    return text;
}

// A login call without the node's "-N" (IK2XYZ-2 logs in as IK2XYZ's second station).
std::string_view withoutSsid(std::string_view call) {
    const std::size_t dash = call.rfind('-');
    // One or two characters may follow the dash, and the loop below wants them to be digits:
    // IK2XYZ-2 becomes IK2XYZ, while a call ending in -100 is kept whole.
    if (dash == std::string_view::npos || dash + 1 == call.size() || call.size() - dash > 3) {
        return call;
    }
    for (std::size_t i = dash + 1; i < call.size(); ++i) {
        if (std::isdigit(static_cast<unsigned char>(call[i])) == 0) {
            return call;
        }
    }
    return call.substr(0, dash);
}

}  // namespace

void SpotHistory::add(std::string line) {
    lines_.push_back(std::move(line));
    if (lines_.size() > kHeld) {
        lines_.pop_front();
    }
}

std::string SpotHistory::last(std::size_t n) const {
    std::string out;
    // Asking for more than is held starts at the oldest line: with 5 held, 3 starts at index 2 and
    // 9 at index 0.
    const std::size_t from = lines_.size() - std::min(n, lines_.size());
    for (std::size_t i = from; i < lines_.size(); ++i) {
        out += lines_[i];
        out += "\r\n";
    }
    return out;
}

ClusterSession::ClusterSession(std::string nodeName, const ClusterLimits& limits, double nowS)
    : node_(std::move(nodeName)), limits_(limits), connectedS_(nowS), floodStartS_(nowS) {}

std::string ClusterSession::prompt() { return "Please enter your call: "; }

SessionEnd ClusterSession::end(SessionEnd why, std::string_view text, std::string& out) {
    out += text;
    out += "\r\n";
    // From here on receive and tick return this reason and add no more text.
    ended_ = why;
    return why;
}

SessionEnd ClusterSession::receive(std::string_view bytes, double nowS, const SpotHistory& history,
                                   std::string& out) {
    if (ended_ != SessionEnd::none) {
        return ended_;
    }
    // The window is fixed, not sliding: the first input after it has run out opens a new one, and
    // these bytes count towards that.
    if (nowS - floodStartS_ >= limits_.floodWindowS) {
        floodStartS_ = nowS;
        floodBytes_ = 0;
    }
    floodBytes_ += bytes.size();
    // The whole chunk is charged before a byte of it is read, so a flooding chunk has none of its
    // commands carried out. By default 4096 bytes pass and 4097 end the session.
    if (floodBytes_ > limits_.floodBytes) {
        return end(SessionEnd::flood, "Too much input too fast. Goodbye.", out);
    }
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        switch (telnet_) {
            case kCommand:
                // SB opens a subnegotiation that runs to IAC SE; other two-byte commands, such as
                // 241, go straight back to text.
                telnet_ = c == kSb ? kSub : (c >= kWill && c < kIac ? kOption : kText);
                if (c == kIac) {
                    ++garbage_;  // an escaped 255 is binary, not text
                }
                break;
            case kOption: telnet_ = kText; break;
            case kSub: telnet_ = c == kIac ? kSubCommand : kSub; break;
            // Anything but SE, a doubled 255 included, is still subnegotiation data.
            case kSubCommand: telnet_ = c == kSe ? kText : kSub; break;
            default:
                if (c == kIac) {
                    telnet_ = kCommand;
                } else if (c == '\r' || c == '\n') {
                    // The line is taken out and pending_ emptied before it is handled, so the next
                    // byte starts a fresh line. CR LF ends two lines, the second empty, which line
                    // ignores.
                    const std::string text = std::move(pending_);
                    pending_.clear();
                    if (line(text, history, out) != SessionEnd::none) {
                        // The rest of the chunk is dropped once a line has ended the session.
                        return ended_;
                    }
                } else if (c == '\b' || c == 0x7f) {
                    if (!pending_.empty()) {
                        pending_.pop_back();
                    }
                } else if (c == '\t') {
                    pending_ += ' ';
                } else if (c == 0) {
                    // telnet's CR NUL
                } else if (c < 0x20 || c >= 0x7f) {
                    // Bytes above ASCII count too, so an accented letter in UTF-8 costs two. The
                    // count is not reset by a new line: it covers the whole session.
                    ++garbage_;
                } else {
                    pending_ += ch;
                }
        }
        if (garbage_ > limits_.garbageBytes) {
            return end(SessionEnd::garbage, "Binary input is not understood here. Goodbye.", out);
        }
        // Checked while the line is still arriving, so pending_ cannot grow without a line end:
        // 256 characters pass by default, the next one ends the session.
        if (pending_.size() > limits_.maxLineBytes) {
            return end(
                SessionEnd::lineTooLong,
                "Line longer than " + std::to_string(limits_.maxLineBytes) + " bytes. Goodbye.",
                out);
        }
    }
    return SessionEnd::none;
}

SessionEnd ClusterSession::tick(double nowS, std::string& out) {
    // Time runs from the connection, not from the last byte, so typing does not put off the
    // timeout.
    if (ended_ == SessionEnd::none && !loggedIn() && nowS - connectedS_ >= limits_.loginTimeoutS) {
        return end(SessionEnd::loginTimeout, "No call given in time. Goodbye.", out);
    }
    return ended_;
}

SessionEnd ClusterSession::line(std::string_view text, const SpotHistory& history,
                                std::string& out) {
    text = trimmed(text);
    if (text.empty()) {
        return SessionEnd::none;
    }
    if (loggedIn()) {
        return command(text, history, out);
    }
    const std::string call = upper(text);
    // The check leaves the suffix out, but call_ keeps it.
    if (!isAmateurCall(withoutSsid(call))) {
        return end(SessionEnd::badCall,
                   "Sorry, " + call.substr(0, 20) + " is not a valid amateur call. Goodbye.", out);
    }
    // A non-empty call_ is what loggedIn tests, so this line switches later input to commands.
    call_ = call;
    out += "Hello " + call_ + ", this is " + node_ + ", a CW skimmer. " +
           std::to_string(history.size()) +
           " spots held: sh/dx [N] lists the last N, bye ends.\r\n";
    return SessionEnd::none;
}

SessionEnd ClusterSession::command(std::string_view text, const SpotHistory& history,
                                   std::string& out) {
    // word and rest are views into this string, so it must outlive them.
    const std::string command = upper(text);
    const std::string_view word = std::string_view(command).substr(0, command.find(' '));
    const std::string_view rest =
        trimmed(word.size() < command.size() ? std::string_view(command).substr(word.size())
                                             : std::string_view());
    if (word == "BYE" || word == "QUIT" || word == "B" || word == "Q") {
        return end(SessionEnd::bye, "73 de " + node_ + ". Goodbye.", out);
    }
    if (word == "SH/DX" || word == "SHOW/DX" || word == "SH/DX/" || word == "SHOW/DX/") {
        std::size_t n = kDefaultShowDx;
        if (!rest.empty()) {
            unsigned long value = 0;
            // In this block end is the parse's stop pointer, not the member function. It must
            // reach the end of rest, so 20X is refused, as are 0, -5 and a number too large for
            // the type.
            const auto [end, error] =
                std::from_chars(rest.data(), rest.data() + rest.size(), value);
            if (error != std::errc() || end != rest.data() + rest.size() || value == 0) {
                out += "sh/dx takes a number of spots, as sh/dx 20.\r\n";
                return SessionEnd::none;
            }
            // A large request is cut down, not refused: 500 lists 100 by default.
            n = std::min<std::size_t>(value, limits_.maxShowDx);
        }
        out += history.size() == 0 ? std::string("No spots yet.\r\n") : history.last(n);
        return SessionEnd::none;
    }
    // rfind from position 0 is a prefix test, so any SET/ or UNSET/ command gets this answer.
    if (word.rfind("SET/", 0) == 0 || word.rfind("UNSET/", 0) == 0) {
        out +=
            "Sorry, " + std::string(word.substr(0, 40)) + " is not supported by this skimmer.\r\n";
        return SessionEnd::none;
    }
    // An unknown command leaves the session open; at most 40 characters of it are echoed.
    out += "Sorry, " + std::string(word.substr(0, 40)) +
           " is not a command here: sh/dx [N] lists spots, bye ends.\r\n";
    return SessionEnd::none;
}

std::string serverFullLine(std::size_t maxClients) {
    return "Sorry, this skimmer serves " + std::to_string(maxClients) +
           " clients at most and is full. Try again later.\r\n";
}

std::string shutdownLine(std::string_view nodeName) {
    return "The skimmer " + std::string(nodeName) + " is shutting down. 73.\r\n";
}

}  // namespace keldora
