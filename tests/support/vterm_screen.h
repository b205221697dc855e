// A real terminal emulator (libvterm) for tests: feed it the bytes a program writes to its
// terminal, then read the screen back cell by cell.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct VTerm;
struct VTermScreen;

namespace keldora::test {

struct CellColour {
    bool indexed = false;     // a 256-colour index, else 24-bit
    bool isDefault = false;   // the terminal's default colour (nothing set)
    std::uint32_t value = 0;  // 0xRRGGBB, or the index
    bool operator==(const CellColour&) const = default;
};

struct EmulatedCell {
    char32_t glyph = U' ';  // an erased cell reads as a blank
    CellColour foreground;
    CellColour background;
    bool blink = false;
    bool bold = false;
    bool reverse = false;
};

class EmulatedTerminal {
public:
    EmulatedTerminal(int rows = 25, int columns = 80);
    ~EmulatedTerminal();
    EmulatedTerminal(const EmulatedTerminal&) = delete;
    EmulatedTerminal& operator=(const EmulatedTerminal&) = delete;

    void feed(std::string_view bytes);
    void resize(int rows, int columns);
    // Row and column counted from 1.
    EmulatedCell cell(int row, int column) const;
    // The glyphs of a row as UTF-8, trailing blanks kept.
    std::string rowText(int row) const;

    bool altScreen() const { return altScreen_; }
    bool cursorVisible() const { return cursorVisible_; }
    int rows() const { return rows_; }
    int columns() const { return columns_; }

    // What the terminal emulator says about its own modes (called by libvterm).
    void setProperty(int property, int value);

private:
    VTerm* vt_;
    VTermScreen* screen_;
    int rows_;
    int columns_;
    bool altScreen_ = false;
    bool cursorVisible_ = true;
};

// The UTF-8 encoding of one code point.
std::string utf8Of(char32_t codePoint);

}  // namespace keldora::test
