/*
 * Wraps a libvterm instance so that tests can feed it output and inspect the result. feed() lets
 * libvterm parse the bytes into its own cell grid, and mode changes come back through a callback
 * into setProperty(). cell() copies one grid position into plain values, and rowText() is built on
 * it.
 */
#include "support/vterm_screen.h"

#include <vterm.h>

namespace keldora::test {

namespace {

int onSetProperty(VTermProp prop, VTermValue* val, void* user) {
    // VTermValue is a union; reading it as a boolean suits the two properties setProperty() acts
    // on, and it ignores the others.
    static_cast<EmulatedTerminal*>(user)->setProperty(static_cast<int>(prop), val->boolean);
    return 1;
}

// libvterm keeps the pointer to this table, so it needs static storage that outlives the
// terminals. Callbacks left null are simply not called.
const VTermScreenCallbacks kCallbacks = [] {
    VTermScreenCallbacks callbacks{};
    callbacks.settermprop = onSetProperty;
    return callbacks;
}();

CellColour colourOf(const VTermColor& colour) {
    CellColour out;
    // Foregrounds and backgrounds both come through here, so either default flag counts.
    out.isDefault = VTERM_COLOR_IS_DEFAULT_FG(&colour) || VTERM_COLOR_IS_DEFAULT_BG(&colour);
    if (VTERM_COLOR_IS_INDEXED(&colour)) {
        out.indexed = true;
        out.value = colour.indexed.idx;
    } else {
        out.value = static_cast<std::uint32_t>(colour.rgb.red) << 16 |
                    static_cast<std::uint32_t>(colour.rgb.green) << 8 | colour.rgb.blue;
    }
    return out;
}

}  // namespace

// The lead byte carries the top bits and each following byte six more: U+2192 becomes E2 86 92.
std::string utf8Of(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    return out;
}

EmulatedTerminal::EmulatedTerminal(int rows, int columns)
    : vt_(vterm_new(rows, columns)), screen_(nullptr), rows_(rows), columns_(columns) {
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    // Without this libvterm does not switch to the alternate screen, and altScreen() would stay
    // false.
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_set_callbacks(screen_, &kCallbacks, this);
    // The reset prepares the screen for input and comes last, so that the callbacks are in place
    // for the modes it sets.
    vterm_screen_reset(screen_, 1);
}

// The screen belongs to the VTerm and is freed with it.
EmulatedTerminal::~EmulatedTerminal() { vterm_free(vt_); }

void EmulatedTerminal::feed(std::string_view bytes) {
    vterm_input_write(vt_, bytes.data(), bytes.size());
}

void EmulatedTerminal::resize(int rows, int columns) {
    vterm_set_size(vt_, rows, columns);
    // rowText() walks up to columns_, so the stored size must follow libvterm's.
    rows_ = rows;
    columns_ = columns;
}

EmulatedCell EmulatedTerminal::cell(int row, int column) const {
    VTermScreenCell raw{};
    VTermPos pos{};
    // libvterm counts from 0, so cell(1, 1) reads position 0, 0.
    pos.row = row - 1;
    pos.col = column - 1;
    vterm_screen_get_cell(screen_, pos, &raw);
    EmulatedCell out;
    // Only the first code point of a cell is kept; combining marks after it are dropped.
    out.glyph = raw.chars[0] == 0 ? U' ' : static_cast<char32_t>(raw.chars[0]);
    out.foreground = colourOf(raw.fg);
    out.background = colourOf(raw.bg);
    out.blink = raw.attrs.blink != 0;
    out.bold = raw.attrs.bold != 0;
    out.reverse = raw.attrs.reverse != 0;
    return out;
}

std::string EmulatedTerminal::rowText(int row) const {
    std::string text;
    for (int column = 1; column <= columns_; ++column) {
        text += utf8Of(cell(row, column).glyph);
    }
    return text;
}

void EmulatedTerminal::setProperty(int property, int value) {
    if (property == VTERM_PROP_ALTSCREEN) {
        altScreen_ = value != 0;
    } else if (property == VTERM_PROP_CURSORVISIBLE) {
        cursorVisible_ = value != 0;
    }
}

}  // namespace keldora::test
