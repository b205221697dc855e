/*
 * Picks call signs out of a channel's decoded copy and thins them into spots. CallSpotter cuts the
 * copy at blanks and reports a call once it has counted it twice where CQ, TEST or DE leads to it.
 * Those reports, offered to SpotBook as spots, wait there for kHoldS so that the same call at
 * nearby offsets merges into its strongest copy. They then leave through due(), unless that call
 * was spotted close by within kRespotS. Both classes keep state between calls: a CallSpotter
 * belongs to one copy, while one SpotBook serves all channels.
 */
#include "band/spot_finder.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace keldora {

namespace {

bool isLetter(char c) { return c >= 'A' && c <= 'Z'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Prefix, digit, suffix.
bool isBaseCall(std::string_view w) {
    // The last digit splits the call, since a prefix may hold digits too: 9A1AA gives 9A and AA. A
    // digit in first place would leave no prefix.
    const std::size_t digit = w.find_last_of("0123456789");
    if (digit == std::string_view::npos || digit == 0) {
        return false;
    }
    const std::string_view prefix = w.substr(0, digit);
    const std::string_view suffix = w.substr(digit + 1);
    if (suffix.empty() || suffix.size() > 4 ||
        !std::all_of(suffix.begin(), suffix.end(), isLetter)) {
        return false;
    }
    // The letter asked for here turns away numbers run into a letter: 599K splits into 59 and K.
    if (prefix.size() > 3 || !std::any_of(prefix.begin(), prefix.end(), isLetter)) {
        return false;
    }
    return std::all_of(prefix.begin(), prefix.end(),
                       [](char c) { return isLetter(c) || isDigit(c); });
}

// The part before a slash: a country prefix (EA8, DL, 9A, VP2E).
bool isPortablePrefix(std::string_view p) {
    return !p.empty() && p.size() <= 4 && std::any_of(p.begin(), p.end(), isLetter) &&
           std::all_of(p.begin(), p.end(), [](char c) { return isLetter(c) || isDigit(c); });
}

// The part after a slash: a single digit (call area), P, M, MM, AM, QRP, or a country prefix.
bool isPortableSuffix(std::string_view s) {
    constexpr std::array<std::string_view, 5> kWords{"P", "M", "MM", "AM", "QRP"};
    // A lone digit needs its own test, as isPortablePrefix insists on a letter.
    if (s.size() == 1 && isDigit(s[0])) {
        return true;
    }
    return std::find(kWords.begin(), kWords.end(), s) != kWords.end() || isPortablePrefix(s);
}

}  // namespace

std::string_view spotKindName(SpotKind kind) {
    switch (kind) {
        case SpotKind::cq: return "CQ";
        case SpotKind::dx: return "DX";
        case SpotKind::beacon: return "BEACON";
    }
    return "";
}

bool isAmateurCall(std::string_view word) {
    if (word.size() < 3 || word.size() > 14) {
        return false;
    }
    const std::size_t slash = word.find('/');
    if (slash == std::string_view::npos) {
        return isBaseCall(word);
    }
    if (word.find('/', slash + 1) != std::string_view::npos) {
        // PREFIX/CALL/P
        const std::size_t second = word.find('/', slash + 1);
        return word.find('/', second + 1) == std::string_view::npos &&
               isPortablePrefix(word.substr(0, slash)) &&
               isBaseCall(word.substr(slash + 1, second - slash - 1)) &&
               isPortableSuffix(word.substr(second + 1));
    }
    const std::string_view before = word.substr(0, slash);
    const std::string_view after = word.substr(slash + 1);
    // Either side may hold the base call: DL/K7GT or K7GT/P. An empty side, as in K7GT/, fails
    // both ways.
    return (isBaseCall(after) && isPortablePrefix(before)) ||
           (isBaseCall(before) && isPortableSuffix(after));
}

// Takes the whole copy each time, not just what is new: readTo_ and wordStart_ are positions in it
// that last between calls. A word without a blank after it waits for a later call, so the caller
// adds a blank when the copy ends.
void CallSpotter::read(std::string_view copy, std::vector<HeardCall>& heard) {
    for (; readTo_ < copy.size(); ++readTo_) {
        if (copy[readTo_] != ' ') {
            continue;
        }
        if (readTo_ > wordStart_) {
            word(copy.substr(wordStart_, readTo_ - wordStart_), heard);
        }
        wordStart_ = readTo_ + 1;
    }
}

void CallSpotter::word(std::string_view w, std::vector<HeardCall>& heard) {
    ++sinceCq_;
    ++sinceVvv_;
    const bool expected = expectCall_;
    expectCall_ = false;
    if (w == "CQ" || w == "TEST") {
        sinceCq_ = 0;
        kind_ = SpotKind::cq;
        expectCall_ = true;
        return;
    }
    if (w == "VVV") {
        sinceVvv_ = 0;
        return;
    }
    if (w == "DE") {
        // The counts include DE itself, so VVV DE gives 1, and up to two words may stand between
        // them. VVV is tested first and wins over a CQ that is also near.
        kind_ = sinceVvv_ <= 3 ? SpotKind::beacon : sinceCq_ <= 4 ? SpotKind::cq : SpotKind::dx;
        expectCall_ = true;
        lastCall_.clear();
        return;
    }
    if (!expected || !isAmateurCall(w)) {
        lastCall_.clear();
        return;
    }
    // A call in context; the same call right after it (DE K7GT K7GT) is a second copy.
    if (!lastCall_.empty() && w != lastCall_) {
        lastCall_.clear();
        return;
    }
    const auto found = copies_.find(w);
    int& count = found != copies_.end() ? found->second : copies_[std::string(w)];
    // Copies add up over separate overs, and the count starts again after a report, so two more
    // copies report the call again.
    if (++count == 2) {
        heard.push_back({std::string(w), kind_});
        count = 0;
    }
    // Only a first copy keeps the context open for one more word; a third K7GT in a row is not
    // counted.
    expectCall_ = lastCall_.empty();
    lastCall_ = w;
}

void SpotBook::offer(const Spot& candidate) {
    for (Spot& p : pending_) {
        if (p.call == candidate.call && std::abs(p.offsetHz - candidate.offsetHz) < kNeighbourHz) {
            if (candidate.snrDb > p.snrDb) {
                // The stronger copy takes over but keeps the time of the first offer; otherwise
                // each better copy would restart the hold and delay the spot.
                const double since = p.timeS;
                p = candidate;
                p.timeS = since;
            }
            return;
        }
    }
    pending_.push_back(candidate);
}

void SpotBook::due(double nowS, std::vector<Spot>& spots) {
    std::erase_if(spotted_, [&](const Spot& s) { return nowS - s.timeS >= kRespotS; });
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (nowS - it->timeS < kHoldS) {
            ++it;
            continue;
        }
        const bool recent = std::any_of(spotted_.begin(), spotted_.end(), [&](const Spot& s) {
            return s.call == it->call && std::abs(s.offsetHz - it->offsetHz) < kNeighbourHz;
        });
        // A repeat is dropped without renewing the time in spotted_, so a station that keeps
        // calling is spotted again once kRespotS has passed.
        if (!recent) {
            spots.push_back(*it);
            spotted_.push_back(*it);
        }
        it = pending_.erase(it);
    }
}

}  // namespace keldora
