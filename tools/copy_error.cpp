/*
 * Scores a copy by edit distance, kept in one row instead of a full table: both texts get the same
 * blank folding, and the distance is divided by the folded sent length. The rate can pass 1:
 * "CQTEST" against "CQ" needs 4 deletions over 2 characters, so 2.0.
 */
#include "copy_error.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace keldora {

namespace {

std::string normalise(std::string_view text) {
    std::string out;
    for (char c : text) {
        const bool blank = c == ' ';
        if (blank && (out.empty() || out.back() == ' ')) {
            continue;
        }
        out.push_back(c);
    }
    while (!out.empty() && out.back() == ' ') {
        out.pop_back();
    }
    return out;
}

}  // namespace

double characterErrorRate(std::string_view decoded, std::string_view sent) {
    const std::string a = normalise(decoded);
    const std::string b = normalise(sent);
    if (b.empty()) {
        return a.empty() ? 0.0 : 1.0;
    }
    // After pass i, row[j] is the distance from the first i decoded characters to the first j sent
    // ones.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] =
                std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            // Saves the old row[j], which the next column needs as its diagonal.
            diagonal = above;
        }
    }
    return static_cast<double>(row[b.size()]) / static_cast<double>(b.size());
}

}  // namespace keldora
