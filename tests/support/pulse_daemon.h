// A PulseAudio daemon in user space for tests: one null sink whose monitor is the default
// source, so that what is played into the sink is what the default audio input hears.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace keldora::test {

// The full path of a program on PATH, or "" when there is none.
std::string findProgram(const std::string& name);

class PulseDaemon {
public:
    static constexpr const char* kSinkName = "keldora_sink";

    // Starts the daemon with its socket, state and runtime files under `folder`, and waits
    // until it answers (up to 10 s). ready() says whether it came up. The sink is stereo at
    // `sinkRateHz`.
    explicit PulseDaemon(const std::filesystem::path& folder, int sinkRateHz = 44100);
    // Stops the daemon by its process id: SIGTERM, then SIGKILL after 2 s.
    ~PulseDaemon();
    PulseDaemon(const PulseDaemon&) = delete;
    PulseDaemon& operator=(const PulseDaemon&) = delete;

    bool ready() const { return ready_; }
    pid_t pid() const { return pid_; }
    // The daemon's log, for a failure message.
    std::string log() const;
    // Ends the daemon at once (a sound server that disappears), then waits for it.
    void kill();

    // The environment that sends PulseAudio and ALSA clients to this daemon.
    std::vector<std::pair<std::string, std::string>> environment() const;
    // Sets that environment in this process (before the first use of the audio system).
    void exportEnvironment() const;

private:
    std::filesystem::path folder_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

}  // namespace keldora::test
