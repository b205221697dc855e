// Keeps what PortAudio, ALSA and JACK print on standard error off the operator's screen, and
// keeps the leak checker of sanitizer builds from reporting what ALSA's plugins keep.
#pragma once

#include <string_view>
#include <thread>

namespace keldora {

// While one of these lives, fd 2 points at /dev/null: for the calls that open, scan and close
// devices, where the libraries print whatever they like. Standard error is back afterwards.
class MutedStderr {
public:
    MutedStderr();
    ~MutedStderr();
    MutedStderr(const MutedStderr&) = delete;
    MutedStderr& operator=(const MutedStderr&) = delete;

private:
    int saved_ = -1;
};

// PortAudio's ALSA code reports failures from its capture thread while the stream runs (a lost
// sound server, say) with fprintf on stderr, and it offers no way to turn that off. While one of
// these lives, fd 2 is a pipe; a thread passes every line on to the real standard error except
// those of the audio libraries. The destructor passes on what is left and puts fd 2 back.
class StderrFilter {
public:
    StderrFilter();
    ~StderrFilter();
    StderrFilter(const StderrFilter&) = delete;
    StderrFilter& operator=(const StderrFilter&) = delete;

private:
    void pass(std::string_view line) const;
    void forward() const;

    int saved_ = -1;
    int reader_ = -1;
    std::thread thread_;
};

// ALSA also reports from PortAudio's capture thread while the stream runs (a recovered overrun,
// a lost server), outside any muted stretch: replaces its error handler with one that says
// nothing. Does nothing when ALSA is not loaded.
void silenceAlsaErrors();

// ALSA's plugins, opened while PortAudio scans and opens devices, keep what their static
// initialisers allocate, and lose it when they are unloaded; the leak checker of sanitizer
// builds would end every run that used a device with a report. While one of these lives the
// leak checker looks away; outside sanitizer builds it does nothing.
class LeakCheckPause {
public:
    LeakCheckPause();
    ~LeakCheckPause();
    LeakCheckPause(const LeakCheckPause&) = delete;
    LeakCheckPause& operator=(const LeakCheckPause&) = delete;
};

}  // namespace keldora
