// Whether the terminal named by TERM can show the screen, from the terminal database (terminfo).
#pragma once

#include <string>

namespace keldora {

// The screen places the cursor all over the terminal, so TERM must be set, not empty and not
// "dumb", and a type the terminal database knows must have cursor addressing (cup). A type the
// database does not know is taken for an ANSI terminal, as the screen's own sequences are.
// `term` is the value of TERM, null when it is not set. When the type will not do, `error` says
// why in a few words without the program's name.
bool terminalTypeUsable(const char* term, std::string& error);

}  // namespace keldora
