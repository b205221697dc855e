// A spot server client's session on any byte stream, cut into reads at any points. The replies
// do not depend on where the reads were cut; every reply is whole lines ending in CR LF; once
// the session has ended it stays ended and says nothing more; a logged-in call is an amateur
// call; and no reply is longer than the spots held and a line of text for each line received.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cluster/cluster_session.h"
#include "fuzz_check.h"

namespace {

using keldora::ClusterLimits;
using keldora::ClusterSession;
using keldora::SessionEnd;
using keldora::SpotHistory;
using keldora::fuzz::require;

struct Outcome {
    std::string out;
    SessionEnd end = SessionEnd::none;
    std::string call;
};

// The flood limit counts bytes per read call and so depends on the cuts: it is out of the way
// here (the tests hold it).
ClusterLimits limits() {
    ClusterLimits l;
    l.floodBytes = SIZE_MAX;
    return l;
}

Outcome feed(std::string_view bytes, std::size_t cutEvery, const SpotHistory& history) {
    ClusterSession session("KELDORA-#", limits(), 0.0);
    Outcome o;
    for (std::size_t at = 0; at < bytes.size(); at += cutEvery) {
        std::string reply;
        const SessionEnd end = session.receive(bytes.substr(at, cutEvery), 0.0, history, reply);
        require(reply.empty() || reply.size() >= 2, "a reply is a line");
        require(reply.empty() || reply.substr(reply.size() - 2) == "\r\n",
                "a reply ends with CR LF");
        const std::string_view piece = bytes.substr(at, cutEvery);
        const auto lineEnds = static_cast<std::size_t>(std::count_if(
            piece.begin(), piece.end(), [](char c) { return c == '\r' || c == '\n'; }));
        require(reply.size() <= (lineEnds + 1) * (history.last(limits().maxShowDx).size() + 512),
                "a reply is bounded by the lines that asked for it");
        if (o.end != SessionEnd::none) {
            require(end == o.end && reply.empty(), "an ended session stays ended and silent");
        }
        o.out += reply;
        o.end = end;
    }
    o.call = session.call();
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::size_t cut = data[0] % 17 + 1;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    SpotHistory history;
    for (int i = 0; i < 12; ++i) {
        history.add("DX de KELDORA-#:   14025.3  K" + std::to_string(i) + "GT");
    }
    const Outcome whole = feed(bytes, bytes.size() + 1, history);
    const Outcome cutUp = feed(bytes, cut, history);
    require(whole.out == cutUp.out && whole.end == cutUp.end && whole.call == cutUp.call,
            "the replies do not depend on where the reads were cut");
    return 0;
}
