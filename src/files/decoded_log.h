// The decoded-text log: letters, word gaps and dated separators appended to "keldora.txt".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pc/clock.h"
#include "pc/dos_file.h"
#include "pc/text_sink.h"

namespace keldora {

inline constexpr std::string_view kLogFileName = "keldora.txt";

// Where a headless run echoes the log as UTF-8: `echo`, one call per log step.
struct DecodedLog {
    FileHandle handle = kNoFile;
    std::int16_t logColumn = 0;
    Clock* clock = nullptr;
    TextSink* echo = nullptr;
};

// Opens the log at its end. False when it cannot be opened, or when its length cannot be read or
// the position set there (a log whose end is unknown could only be written over, never appended
// to); the log is then closed again.
bool openLog(DecodedLog& log, DosFile& dos);
// Logs the last character of ticker.
void logLetter(DecodedLog& log, DosFile& dos, const std::string& ticker);
void logWordGap(DecodedLog& log, DosFile& dos);
void logSeparator(DecodedLog& log, DosFile& dos);
void closeLog(DecodedLog& log, DosFile& dos);

// The 55-byte separator line for a clock reading: seconds rounded to the nearest, carried into
// minutes, hours and, in the last half second of a day, into the next day's date.
std::string separatorLine(const LocalTime& time);

}  // namespace keldora
