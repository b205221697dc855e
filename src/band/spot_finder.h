// Spots from a channel's copy: a call sent after CQ, CQ TEST or TEST, after DE, or by a beacon
// (VVV DE CALL), of a valid amateur form and copied identically twice; and the book that
// spots a call once among neighbouring channels, at the strongest, and again only after ten
// minutes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace keldora {

enum class SpotKind { cq, dx, beacon };

std::string_view spotKindName(SpotKind kind);

// A call of the amateur form: a prefix of one to three letters and digits with at least one
// letter, a digit, and a suffix of one to four letters; with a portable part before or after a
// slash (EA8/DL1ABC, DL1ABC/P, DL1ABC/MM, DL1ABC/QRP, DL1ABC/3).
bool isAmateurCall(std::string_view word);

// A call a channel has copied twice in a spotting context.
struct HeardCall {
    std::string call;
    SpotKind kind = SpotKind::cq;
};

// Reads one channel's copy as it grows, word by word.
class CallSpotter {
public:
    // `copy` is the channel's whole copy so far (it only grows); the calls it confirms now are
    // appended to `heard`. A word counts once it is followed by a blank.
    void read(std::string_view copy, std::vector<HeardCall>& heard);

private:
    void word(std::string_view w, std::vector<HeardCall>& heard);

    std::size_t readTo_ = 0;
    std::size_t wordStart_ = 0;
    bool expectCall_ = false;  // the word before was CQ, TEST or DE, or this call
    SpotKind kind_ = SpotKind::dx;
    std::string lastCall_;
    int sinceCq_ = 100;   // words since CQ or TEST
    int sinceVvv_ = 100;  // words since VVV
    std::map<std::string, int, std::less<>> copies_;
};

struct Spot {
    std::string call;
    SpotKind kind = SpotKind::cq;
    double offsetHz = 0.0;
    double snrDb = 0.0;
    double wpm = 0.0;
    double timeS = 0.0;  // seconds from the start of the input
};

class SpotBook {
public:
    static constexpr double kHoldS = 3.0;          // candidates wait this long for a stronger one
    static constexpr double kNeighbourHz = 500.0;  // the same call this near is the same station
    static constexpr double kRespotS = 600.0;

    void offer(const Spot& candidate);
    // The candidates whose hold has passed at `nowS`, and not spotted in the last ten minutes,
    // appended to `spots`; `nowS` past every hold gives them all.
    void due(double nowS, std::vector<Spot>& spots);

private:
    std::vector<Spot> pending_;
    std::vector<Spot> spotted_;
};

}  // namespace keldora
