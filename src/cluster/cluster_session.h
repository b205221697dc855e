// One client of the spot server as DX-cluster nodes speak to it: the call asked and checked,
// a greeting, the spots as they come, sh/dx from the spots held, bye and quit; and the limits
// that cut off a client that floods, sends garbage, overlong lines or nothing at all. Pure: bytes
// and the time in, text out; the sockets are someone else's.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace keldora {

// The last spot lines made, oldest first, for sh/dx; kept while nobody is connected too.
class SpotHistory {
public:
    static constexpr std::size_t kHeld = 1000;

    void add(std::string line);
    // The last `n` lines, oldest first, each ending in CR LF.
    std::string last(std::size_t n) const;
    std::size_t size() const { return lines_.size(); }

private:
    std::deque<std::string> lines_;
};

struct ClusterLimits {
    std::size_t maxLineBytes = 256;  // a longer line cuts the client off
    double loginTimeoutS = 60.0;     // silence before the call is given
    std::size_t garbageBytes = 16;   // bytes that are neither text nor telnet negotiation
    std::size_t floodBytes = 4096;   // input in one flood window
    double floodWindowS = 1.0;
    std::size_t maxShowDx = 100;  // sh/dx N is capped here
};

// Why a session ended.
enum class SessionEnd {
    none,         // still going
    bye,          // bye or quit
    badCall,      // not an amateur call at the prompt
    lineTooLong,  // a line over the limit
    garbage,      // binary input
    flood,        // too much input too fast
    loginTimeout  // no call in time
};

class ClusterSession {
public:
    ClusterSession(std::string nodeName, const ClusterLimits& limits, double nowS);

    // The first bytes a client gets.
    static std::string prompt();
    // Bytes from the client at `nowS`; the replies are appended to `out`. Once the answer is
    // not SessionEnd::none the session is over and its last line is in `out`.
    SessionEnd receive(std::string_view bytes, double nowS, const SpotHistory& history,
                       std::string& out);
    // The clock's tick: a client that has not given its call in time is told and ended.
    SessionEnd tick(double nowS, std::string& out);

    bool loggedIn() const { return !call_.empty(); }
    const std::string& call() const { return call_; }
    SessionEnd ended() const { return ended_; }

private:
    SessionEnd line(std::string_view text, const SpotHistory& history, std::string& out);
    SessionEnd command(std::string_view text, const SpotHistory& history, std::string& out);
    SessionEnd end(SessionEnd why, std::string_view text, std::string& out);

    std::string node_;
    ClusterLimits limits_;
    double connectedS_;
    std::string call_;
    std::string pending_;  // the line being received
    int telnet_ = 0;       // where in a telnet command the input is (0: in text)
    std::size_t garbage_ = 0;
    double floodStartS_;
    std::size_t floodBytes_ = 0;
    SessionEnd ended_ = SessionEnd::none;
};

// The line a client beyond the server's limit gets before it is closed.
std::string serverFullLine(std::size_t maxClients);
// The line each client gets when the run ends.
std::string shutdownLine(std::string_view nodeName);

}  // namespace keldora
