/*
 * Appends decoded letters, word gaps and dated separators to the log file and, when there is a
 * sink, echoes them as UTF-8. openLog comes first and resets the column and the error; a step then
 * writes its bytes, keeps the first failure and echoes whether or not the write succeeded. Letters
 * and gaps share logColumn, which decides where lines break.
 */
#include "files/decoded_log.h"

#include <cstdio>

#include "pc/cp437.h"

namespace keldora {

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::int16_t kLetterBreak = 78;  // a letter that brings logColumn to 78 ends the line
constexpr std::int16_t kGapBreak = 65;     // a gap that brings it past 65 ends the line

bool leapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && leapYear(year)) return 29;
    // The remainder keeps month 0 or 13 inside the table, as December or January.
    return kDays[(month - 1 + 12) % 12];
}

LocalTime rounded(LocalTime t) {
    if (t.hundredths >= 50) {
        ++t.second;
    }
    t.hundredths = 0;
    if (t.second >= 60) {
        t.second -= 60;
        ++t.minute;
    }
    if (t.minute >= 60) {
        t.minute -= 60;
        ++t.hour;
    }
    if (t.hour >= 24) {
        t.hour -= 24;
        if (++t.day > daysInMonth(t.year, t.month)) {
            t.day = 1;
            if (++t.month > 12) {
                t.month = 1;
                ++t.year;
            }
        }
    }
    return t;
}

void echo(DecodedLog& log, std::string_view utf8) {
    if (log.echo != nullptr) {
        log.echo->write(utf8);
    }
}

// Keeps the first failure; later writes are tried as usual, since room may come back.
void noteFailure(DecodedLog& log, const DosFile& dos) {
    if (dos.lastDosError != 0 && log.writeError == 0) {
        log.writeError = dos.lastDosError;
        log.writeFailure = dos.lastFailure;
    }
}

void write(DecodedLog& log, DosFile& dos, std::string_view bytes) {
    writeString(dos, log.handle, bytes);
    noteFailure(log, dos);
}

}  // namespace

bool openLog(DecodedLog& log, DosFile& dos) {
    log.handle = openFile(dos, kLogFileName, OpenMode::append);
    log.logColumn = 0;
    log.writeError = 0;
    log.writeFailure = FsError::none;
    return log.handle != kNoFile;
}

void logLetter(DecodedLog& log, DosFile& dos, const std::string& ticker) {
    const char ch = ticker.empty() ? ' ' : ticker.back();
    ++log.logColumn;
    write(log, dos, std::string_view(&ch, 1));
    std::string echoed;  // at most four bytes: stays in the string's own buffer
    appendCp437AsUtf8(echoed, static_cast<std::uint8_t>(ch));
    // The column grows by one at a time, so it cannot skip 78. It restarts at 1, so without gaps
    // the first line holds 78 letters and later ones 77.
    if (log.logColumn == kLetterBreak) {
        write(log, dos, kLineEnd);
        log.logColumn = 1;
        echoed.push_back('\n');
    }
    echo(log, echoed);
}

void logWordGap(DecodedLog& log, DosFile& dos) {
    ++log.logColumn;
    write(log, dos, " ");
    // A gap at column 66 or later ends the line, so that lines break between words where they can;
    // a word that runs on to 78 is cut.
    if (log.logColumn > kGapBreak) {
        write(log, dos, kLineEnd);
        log.logColumn = 1;
        echo(log, " \n");
    } else {
        echo(log, " ");
    }
}

void logSeparator(DecodedLog& log, DosFile& dos) {
    if (log.clock == nullptr) {
        return;
    }
    const std::string line = separatorLine(log.clock->now());
    write(log, dos, line);
    std::string echoed;
    for (const char ch : line) {
        // The echo ends lines with LF alone, so the CRs are dropped.
        if (ch != '\r') echoed.push_back(ch);
    }
    echo(log, echoed);
}

void closeLog(DecodedLog& log, DosFile& dos) {
    // A second call does nothing, since the handle is reset below.
    if (log.handle == kNoFile) {
        return;
    }
    // Some file systems report a lost write only at the close.
    closeFile(dos, log.handle);
    noteFailure(log, dos);
    log.handle = kNoFile;
}

std::string_view logStatusAlert(const DecodedLog& log) {
    return log.writeError != 0 ? kLogWriteFailedStatus : std::string_view();
}

std::string separatorLine(const LocalTime& time) {
    const LocalTime t = rounded(time);
    char text[64];
    // The remainders hold non-negative fields to their widths, so the line stays at 55 bytes and
    // fits the buffer.
    std::snprintf(
        text, sizeof text, "\r\n*************** %02d-%02d-%04d %02d:%02d:%02d ***************\r\n",
        t.month % 100, t.day % 100, t.year % 10000, t.hour % 100, t.minute % 100, t.second % 100);
    return text;
}

}  // namespace keldora
