/*
 * Runs a private PulseAudio daemon as a direct child process and steers it with pactl. The
 * constructor forks the daemon, then polls until it answers or exits; the destructor or kill()
 * ends and reaps it. pid_ is the shared state: it is positive only while there is a child still to
 * be reaped, and the later steps depend on that. environment() is the one source of the paths that
 * the daemon, pactl and the test process use to meet.
 */
#include "support/pulse_daemon.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/child_process.h"

namespace keldora::test {

std::string findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    // An unset PATH falls back to two usual folders. The first executable match in list order
    // wins.
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const std::filesystem::path candidate = std::filesystem::path(folder) / name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate.string();
        }
    }
    return "";
}

// Returns with ready_ false when the program is not found, the fork fails, the daemon exits early
// or time runs out; it does not throw for these.
PulseDaemon::PulseDaemon(const std::filesystem::path& folder, int sinkRateHz) : folder_(folder) {
    const std::string program = findProgram("pulseaudio");
    if (program.empty()) {
        return;
    }
    std::filesystem::create_directories(folder_ / "runtime");
    std::filesystem::create_directories(folder_ / "state");
    const std::string sink = std::string("module-null-sink sink_name=") + kSinkName +
                             " rate=" + std::to_string(sinkRateHz) + " channels=2";
    const std::string protocol =
        "module-native-protocol-unix auth-anonymous=1 socket=" + (folder_ / "pulse.sock").string();
    const std::string logTarget = "--log-target=file:" + (folder_ / "pulse.log").string();
    // --daemonize=no keeps the daemon our direct child, so pid_ is the process that waitpid and
    // kill act on. -n skips the default start-up script, which leaves the two modules named here.
    std::vector<std::string> args = {program,
                                     "--daemonize=no",
                                     "--system=false",
                                     "--exit-idle-time=-1",
                                     "--disallow-exit",
                                     "--disallow-module-loading",
                                     "--use-pid-file=no",
                                     "-n",
                                     "--load=" + sink,
                                     "--load=" + protocol,
                                     logTarget};
    const auto env = environment();
    pid_ = ::fork();
    if (pid_ == 0) {
        for (const auto& [name, value] : env) {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
        ::unsetenv("PULSE_SERVER");  // the daemon itself listens, it does not connect
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::vector<char*> argv;
        for (std::string& a : args) {
            // execv takes pointers into the strings of args, which therefore must stay unchanged
            // until the call.
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    if (pid_ < 0) {
        return;
    }

    const std::string pactl = findProgram("pactl");
    ChildOptions options;
    options.env = env;
    options.timeout = std::chrono::seconds(5);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        // WNOHANG gives 0 while the child runs and its id once it has ended, as after a failed
        // execv. That call also reaps it, so pid_ must be dropped: the number may be given to
        // another process.
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        // An answer to info shows that the socket is up; ready_ also needs the default source to
        // be set. If time runs out instead, the process stays for the destructor to stop.
        if (runChild(pactl, {"info"}, options).exitStatus == 0) {
            ready_ = runChild(pactl, {"set-default-source", std::string(kSinkName) + ".monitor"},
                              options)
                         .exitStatus == 0;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

PulseDaemon::~PulseDaemon() {
    // This test matters beyond saving work: kill() with process id -1 signals every process we
    // have permission to signal.
    if (pid_ <= 0) {
        return;
    }
    ::kill(pid_, SIGTERM);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < until) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The member function, not the system call: SIGKILL cannot be caught, so its blocking wait
    // comes to an end.
    kill();
}

void PulseDaemon::kill() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        // Makes a second kill() and the destructor do nothing.
        pid_ = -1;
        ready_ = false;
    }
}

std::string PulseDaemon::log() const {
    // A log file that cannot be opened gives an empty string.
    std::ifstream in(folder_ / "pulse.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::pair<std::string, std::string>> PulseDaemon::environment() const {
    return {{"HOME", folder_.string()},
            {"XDG_RUNTIME_DIR", (folder_ / "runtime").string()},
            {"PULSE_RUNTIME_PATH", (folder_ / "runtime").string()},
            {"PULSE_STATE_PATH", (folder_ / "state").string()},
            {"PULSE_SERVER", "unix:" + (folder_ / "pulse.sock").string()}};
}

void PulseDaemon::exportEnvironment() const {
    for (const auto& [name, value] : environment()) {
        ::setenv(name.c_str(), value.c_str(), 1);
    }
}

}  // namespace keldora::test
