// Somewhere to send text as it is produced, one call per piece, such as standard output.
#pragma once

#include <string_view>

namespace keldora {

class TextSink {
public:
    virtual ~TextSink() = default;
    virtual void write(std::string_view utf8) = 0;
};

}  // namespace keldora
