// How far a decoded copy is from the text that was sent: the character error rate that the
// tests, the benchmarks and the grids all score copy with.
#pragma once

#include <string_view>

namespace keldora {

// Edit distance between the decoded and the sent text over the sent length. Runs of blanks
// count as one and blanks at the ends are ignored.
double characterErrorRate(std::string_view decoded, std::string_view sent);

}  // namespace keldora
