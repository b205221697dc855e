// The decoded-text log: letters, word gaps and dated separators appended to "keldora.txt".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pc/clock.h"
#include "pc/dos_file.h"
#include "pc/file_system.h"
#include "pc/text_sink.h"

namespace keldora {

inline constexpr std::string_view kLogFileName = "keldora.txt";
// The status line's words for a log that a write failed to reach (code page 437).
inline constexpr std::string_view kLogWriteFailedStatus = "Errore di scrittura su KELDORA.TXT";

// Where a headless run echoes the log as UTF-8: `echo`, one call per log step.
struct DecodedLog {
    FileHandle handle = kNoFile;
    std::int16_t logColumn = 0;
    Clock* clock = nullptr;
    TextSink* echo = nullptr;
    // The first write (or the close) of the run that failed or went short: its error number,
    // 0 while every byte reached the file, and the file system's failure behind it.
    std::uint16_t writeError = 0;
    FsError writeFailure{};
};

// Opens the log for appending, created empty when there is none: every write lands at its
// end, whatever else writes there (another run, an editor), and nothing is ever written over.
// False when it cannot be opened: a link, a folder or anything else that is not a regular file,
// a read-only file, or any other failure.
bool openLog(DecodedLog& log, DosFile& dos);
// Logs the last character of ticker.
void logLetter(DecodedLog& log, DosFile& dos, const std::string& ticker);
void logWordGap(DecodedLog& log, DosFile& dos);
void logSeparator(DecodedLog& log, DosFile& dos);
void closeLog(DecodedLog& log, DosFile& dos);
// The status line's warning once a write has failed, else empty.
std::string_view logStatusAlert(const DecodedLog& log);

// The 55-byte separator line for a clock reading: seconds rounded to the nearest, carried into
// minutes, hours and, in the last half second of a day, into the next day's date.
std::string separatorLine(const LocalTime& time);

}  // namespace keldora
