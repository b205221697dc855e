/*
 * Runs a program with its standard streams on pipes, feeding its input and gathering its output
 * from the caller's thread. The constructor forks and execs; from then on bytes move only in
 * pump(), which sendInput(), the two waits and end() call. The descriptors are non-blocking, so
 * one pump can serve all three pipes without stalling on any. A descriptor of -1 is closed, and a
 * pid_ of -1 is a child already reaped.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

extern char** environ;

namespace keldora::test {

namespace {

void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Does one read and tells whether it brought bytes, so a caller can loop until the pipe is empty.
// End of file or a real error closes the descriptor and sets the caller's variable to -1; EAGAIN
// and EINTR leave it open for a later try.
bool readSome(int& fd, std::string& into) {
    if (fd < 0) {
        return false;
    }
    char buffer[65536];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
        into.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        close(fd);
        fd = -1;
    }
    return false;
}

// The peak resident size of the running program in kB, 0 once it has ended. VmHWM is the peak
// of its current memory, which starts anew at exec; the accounting of a finished child would
// also count the pages it shared with this process before exec.
long peakResidentKb(pid_t pid) {
    FILE* status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (status == nullptr) {
        return 0;
    }
    long kb = 0;
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
        // A child that has ended but is not yet reaped has a status file without this line, so kb
        // stays 0.
        if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) {
            break;
        }
    }
    std::fclose(status);
    return kb;
}

}  // namespace

Child::Child(const std::string& program, const std::vector<std::string>& args,
             const ChildOptions& options)
    : deadline_(std::chrono::steady_clock::now() + options.timeout), pendingInput_(options.input) {
    int in[2];
    int out[2];
    int err[2];
    // Close-on-exec drops these descriptors at exec, while the copies dup2 makes stay open. A
    // child still holding the write end of its own input would never see that input end.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // Built before the fork, so that the child makes only direct system calls until exec, as a
    // fork from a threaded process requires. An inherited variable that options.env also sets is
    // dropped: A=1 here and A=2 there leaves just A=2.
    std::vector<std::string> envStrings;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool drop = false;
        for (const auto& u : options.unsetEnv) {
            drop = drop || u == name;
        }
        for (const auto& [k, v] : options.env) {
            drop = drop || k == name;
        }
        if (!drop) {
            envStrings.push_back(entry);
        }
    }
    for (const auto& [k, v] : options.env) {
        envStrings.push_back(k + "=" + v);
    }
    // These pointers reach into envStrings, which must not change from here to the exec; the same
    // goes for argv and argStrings.
    std::vector<char*> envp;
    for (auto& s : envStrings) {
        envp.push_back(s.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> argStrings{program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argStrings) {
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);

    pid_ = fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // A fresh process group, so that a terminal's signals never reach it by accident.
        setpgid(0, 0);
        ::signal(SIGPIPE, SIG_DFL);
        // The group goes first, since giving up root's uid also gives up the right to change it.
        if (options.uid >= 0 && (setgid(static_cast<gid_t>(options.uid)) != 0 ||
                                 setuid(static_cast<uid_t>(options.uid)) != 0)) {
            // _exit skips the exit handlers and stdio buffers copied from the parent. A failed
            // setup shows up as an ordinary exit status: 125 for the user, 126 for the folder, 127
            // for the exec.
            _exit(125);
        }
        if (!options.folder.empty() && chdir(options.folder.c_str()) != 0) {
            _exit(126);
        }
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // The parent must let go of the child's ends, or its reads would never meet end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    inFd_ = in[1];
    fcntl(inFd_, F_SETPIPE_SZ, 1 << 20);  // large inputs stream faster through a larger pipe
    outFd_ = out[0];
    errFd_ = err[0];
    setNonBlocking(inFd_);
    setNonBlocking(outFd_);
    setNonBlocking(errFd_);
    inputStream_ = options.inputStream;
    keepOpen_ = options.keepInputOpen;
    if (pendingInput_.empty() && !keepOpen_ && !inputStream_) {
        closeInput();
    }
}

Child::~Child() {
    // Still positive only if end() never reaped the child; waiting after the kill leaves no
    // zombie.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    for (int fd : {inFd_, outFd_, errFd_}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

void Child::closeInput() {
    if (inFd_ >= 0) {
        close(inFd_);
        inFd_ = -1;
    }
}

void Child::sendInput(const std::string& bytes) {
    // What the pipe can't take now stays queued for later pumps.
    pendingInput_ += bytes;
    pump(0);
}

void Child::closeOutput() {
    if (outFd_ >= 0) {
        close(outFd_);
        outFd_ = -1;
    }
}

void Child::pump(int timeoutMs) {
    if (pid_ > 0) {
        // The last reading is the peak: VmHWM only grows while the program runs.
        if (const long kb = peakResidentKb(pid_); kb > 0) {
            result_.maxResidentKb = kb;
        }
    }
    // The stream is asked for more only once the last chunk is gone. Its final call may answer
    // false and still add bytes, which are sent before the input closes.
    if (inFd_ >= 0 && pendingInput_.empty() && inputStream_) {
        if (!inputStream_(pendingInput_)) {
            inputStream_ = nullptr;
            if (pendingInput_.empty() && !keepOpen_) {
                closeInput();
            }
        }
    }
    // poll skips negative descriptors. Input is watched only while bytes are queued, as an idle
    // writable pipe would make poll return at once.
    pollfd fds[3] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}, {-1, POLLOUT, 0}};
    if (inFd_ >= 0 && !pendingInput_.empty()) {
        fds[2].fd = inFd_;
    }
    poll(fds, 3, timeoutMs);
    while (readSome(outFd_, result_.out)) {
    }
    while (readSome(errFd_, result_.err)) {
    }
    if (inFd_ >= 0 && !pendingInput_.empty()) {
        const ssize_t n = write(inFd_, pendingInput_.data(), pendingInput_.size());
        if (n > 0) {
            pendingInput_.erase(0, static_cast<std::size_t>(n));
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            pendingInput_.clear();  // the child closed its input
        }
        if (pendingInput_.empty() && !keepOpen_ && !inputStream_) {
            closeInput();
        }
    }
}

// Searches all output so far, so text that came before the call counts too.
bool Child::waitForOutput(const std::string& text, std::chrono::milliseconds within) {
    const auto until = std::chrono::steady_clock::now() + within;
    while (result_.out.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= until || (outFd_ < 0)) {
            return result_.out.find(text) != std::string::npos;
        }
        pump(20);
    }
    return true;
}

bool Child::waitForError(const std::string& text, std::chrono::milliseconds within) {
    const auto until = std::chrono::steady_clock::now() + within;
    while (result_.err.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= until || (errFd_ < 0)) {
            return result_.err.find(text) != std::string::npos;
        }
        pump(20);
    }
    return true;
}

void Child::signal(int number) const { kill(pid_, number); }

ChildResult Child::end() {
    int status = 0;
    for (;;) {
        // Pumping between the checks matters: a child blocked on a full output pipe would never
        // exit. The deadline runs from construction, so time spent in earlier waits counts.
        pump(10);
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline_) {
            result_.timedOut = true;
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
    }
    // The system may reuse the number, so the destructor must not signal it.
    pid_ = -1;
    closeInput();
    // Whatever the child wrote before it ended.
    while (outFd_ >= 0 || errFd_ >= 0) {
        pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
        // A grandchild may still hold the pipes open, so 200 ms of silence ends the wait for end
        // of file.
        if (poll(fds, 2, 200) <= 0) {
            break;
        }
        readSome(outFd_, result_.out);
        readSome(errFd_, result_.err);
    }
    if (WIFEXITED(status)) {
        result_.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result_.signal = WTERMSIG(status);
    }
    return result_;
}

ChildResult runChild(const std::string& program, const std::vector<std::string>& args,
                     const ChildOptions& options) {
    Child child(program, args, options);
    return child.end();
}

std::string keldoraBinary() {
    // The environment variable, when set, wins over the built-in path.
    const char* path = std::getenv("KELDORA_BINARY");
    return path != nullptr ? path : KELDORA_BINARY_PATH;
}

std::filesystem::path sourceDir() {
    const char* path = std::getenv("KELDORA_SOURCE_DIR");
    return path != nullptr ? path : KELDORA_SOURCE_PATH;
}

}  // namespace keldora::test
