#include "app/app_hooks.h"

#include "services/cp437.h"
#include "services/platform/process.h"

namespace keldora {

void AppHooks::message(std::string_view text) {
    std::string line = cp437ToUtf8(text);
    line += '\n';
    console_.write(line);
}

bool AppHooks::openSource(Keldora& run) {
    if (!source_ && opener_) {
        std::string consoleLine;
        std::string detail;
        source_ = opener_(consoleLine, detail);
        if (!source_) {
            message(consoleLine);
            if (!detail.empty()) {
                errors_.write(detail + "\n");
            }
            return false;
        }
    }
    run.sampler.source = source_.get();
    return source_ != nullptr;
}

bool AppHooks::betweenBlocks(Keldora&) { return !stopRequested(); }

}  // namespace keldora
