// The operator's manual, keldora.doc, built into the program so that --init can write it.
#pragma once

#include <string_view>

namespace keldora {

// The exact bytes of the repository's keldora.doc when the program was built.
std::string_view manualText();

}  // namespace keldora
