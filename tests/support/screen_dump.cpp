/*
 * Turns a screen into plain text, compares it with a stored file and explains any difference.
 * compareWithGolden drives the rest: it dumps the screen, finds the file through goldenPath, then
 * either rewrites it or hands both texts to diffDumps. The diff works line by line, and within a
 * line glyph by glyph. An empty string means success throughout.
 */
#include "support/screen_dump.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "pc/cp437.h"

namespace keldora::test {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// The views point into text, which must outlive them. A final newline adds no empty line: "a\nb\n"
// and "a\nb" both give a and b.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return lines;
}

// The code points of a UTF-8 line, so that carets line up with glyphs, not bytes.
std::vector<std::string_view> glyphsOf(std::string_view line) {
    std::vector<std::string_view> glyphs;
    std::size_t at = 0;
    while (at < line.size()) {
        std::size_t length = 1;
        // Continuation bytes have 10 as their top two bits, which the mask 0xC0 isolates. C3 A9
        // thus becomes one glyph of two bytes. Length starts at 1, so the loop advances even on a
        // stray continuation byte.
        while (at + length < line.size() &&
               (static_cast<unsigned char>(line[at + length]) & 0xC0) == 0x80) {
            ++length;
        }
        glyphs.push_back(line.substr(at, length));
        at += length;
    }
    return glyphs;
}

}  // namespace

std::string dumpScreen(const TextScreen& screen) {
    std::string out;
    char header[64];
    std::snprintf(header, sizeof header, "cursor %d,%d attr %02X\n", screen.cursorRow,
                  screen.cursorColumn, screen.attr);
    out += header;
    out += "text\n";
    for (int row = 1; row <= kScreenRows; ++row) {
        for (int column = 1; column <= kScreenColumns; ++column) {
            appendCp437AsUtf8(out, cellAt(screen, row, column).ch);
        }
        out += '\n';
    }
    // The high digit comes first, then the low one: attribute 1F puts 1 in the background map and
    // F in the foreground map.
    for (const int shift : {4, 0}) {
        out += shift == 4 ? "background\n" : "foreground\n";
        for (int row = 1; row <= kScreenRows; ++row) {
            for (int column = 1; column <= kScreenColumns; ++column) {
                out += kHex[(cellAt(screen, row, column).attr >> shift) & 0xF];
            }
            out += '\n';
        }
    }
    return out;
}

std::string diffDumps(std::string_view expected, std::string_view actual) {
    if (expected == actual) {
        return {};
    }
    const auto want = splitLines(expected);
    const auto got = splitLines(actual);
    std::string out;
    const std::size_t lines = std::max(want.size(), got.size());
    std::string section = "?";
    for (std::size_t i = 0; i < lines; ++i) {
        // The shorter dump is padded with a marker, so extra lines on either side are reported as
        // differences.
        const std::string_view w = i < want.size() ? want[i] : std::string_view("<none>");
        const std::string_view g = i < got.size() ? got[i] : std::string_view("<none>");
        // Follows the headings of the expected dump, so that a label names the part a line belongs
        // to; lines before the first heading get "?".
        if (w == "text" || w == "background" || w == "foreground") {
            section = std::string(w);
        }
        if (w == g) {
            continue;
        }
        const auto wg = glyphsOf(w);
        const auto gg = glyphsOf(g);
        std::string carets;
        for (std::size_t c = 0; c < std::max(wg.size(), gg.size()); ++c) {
            // A glyph that only one line has counts as different, so the carets run on to the end
            // of the longer line.
            const bool same = c < wg.size() && c < gg.size() && wg[c] == gg[c];
            carets += same ? ' ' : '^';
        }
        char label[64];
        std::snprintf(label, sizeof label, "line %zu (%s):\n", i + 1, section.c_str());
        out += label;
        out += "  expected |";
        out += w;
        out += "|\n  actual   |";
        out += g;
        // Twelve spaces, the width of "  expected |", put the carets under the glyphs.
        out += "|\n            ";
        out += carets;
        out += '\n';
    }
    // Reached with nothing written when the texts differ but their split lines agree, as with
    // "a\n" and "a". Without a message the caller would take them as equal.
    return out.empty() ? std::string("dumps differ only in their line ends\n") : out;
}

std::filesystem::path goldenPath(std::string_view name) {
    const char* source = std::getenv("KELDORA_SOURCE_DIR");
    // An empty variable counts as unset and leaves the choice to the folder compiled in.
    if (source != nullptr && *source != '\0') {
        return std::filesystem::path(source) / "tests" / "screen" / "golden" / std::string(name);
    }
    return std::filesystem::path(KELDORA_GOLDEN_DIR) / std::string(name);
}

std::string compareWithGolden(const TextScreen& screen, std::string_view name) {
    const std::string actual = dumpScreen(screen);
    const std::filesystem::path path = goldenPath(name);
    const char* update = std::getenv("KELDORA_UPDATE_GOLDEN");
    // Only the exact value 1 rewrites the file. Nothing is compared then, so the result is empty,
    // as for a match.
    if (update != nullptr && std::string_view(update) == "1") {
        std::ofstream(path, std::ios::binary) << actual;
        return {};
    }
    std::ifstream in(path, std::ios::binary);
    // A missing file is reported as a failure, so a new screen cannot pass unnoticed.
    if (!in) {
        return "golden file " + path.string() + " is missing; run with KELDORA_UPDATE_GOLDEN=1\n";
    }
    std::ostringstream expected;
    expected << in.rdbuf();
    const std::string diff = diffDumps(expected.str(), actual);
    return diff.empty() ? diff : "screen differs from " + path.string() + ":\n" + diff;
}

}  // namespace keldora::test
