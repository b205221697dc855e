// Where the skimmer's spots go: standard output, spots.txt, the spot server. Each gets every
// spot with its DX-cluster line, in the order they were made, on the decoding thread.
#pragma once

#include <string>

#include "band/spot_finder.h"

namespace keldora {

class SpotSink {
public:
    virtual ~SpotSink() = default;
    // `line` is the spot's DX-cluster line, without a line end. Must not wait on anything slow.
    virtual void spot(const Spot& spot, const std::string& line) = 0;
};

}  // namespace keldora
