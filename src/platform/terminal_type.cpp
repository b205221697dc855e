#include "platform/terminal_type.h"

#include <curses.h>
#include <term.h>
#include <unistd.h>

#include <string_view>

namespace keldora {

namespace {

// What the terminal database says of a type: it places the cursor, it does not, or no entry.
enum class CursorAddressing { yes, no, unknownType };

CursorAddressing cursorAddressing(const char* term) {
    int status = 0;
    if (setupterm(term, STDOUT_FILENO, &status) != OK) {
        return CursorAddressing::unknownType;  // not in the database, or no database at all
    }
    // The capability's name is not const in the older prototypes of tigetstr.
    char name[] = "cup";
    const char* cup = tigetstr(name);
    del_curterm(cur_term);
    return cup != nullptr && cup != reinterpret_cast<char*>(-1) ? CursorAddressing::yes
                                                                : CursorAddressing::no;
}

}  // namespace

bool terminalTypeUsable(const char* term, std::string& error) {
    if (term == nullptr) {
        error = "TERM is not set, so the terminal cannot be known to place the cursor";
        return false;
    }
    const std::string_view type(term);
    if (type.empty()) {
        error = "TERM is empty, so the terminal cannot be known to place the cursor";
        return false;
    }
    if (type == "dumb" || cursorAddressing(term) == CursorAddressing::no) {
        error = "the terminal type ";
        error += type;
        error += " cannot place the cursor, which the screen needs";
        return false;
    }
    return true;
}

}  // namespace keldora
