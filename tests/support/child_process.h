// Runs the program under test as a real child process: its own folder, environment, standard
// input and captured output, with signals sent to it while it runs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace keldora::test {

struct ChildOptions {
    std::filesystem::path folder;                          // working directory
    std::vector<std::pair<std::string, std::string>> env;  // set on top of a minimal PATH/HOME
    std::vector<std::string> unsetEnv;                     // removed from the environment
    std::string input;                                     // written to standard input, then closed
    bool keepInputOpen = false;                            // leave standard input open until end()
    // Streams standard input after `input`: fills the chunk and answers false at the end.
    std::function<bool(std::string& chunk)> inputStream;
    std::chrono::milliseconds timeout{60'000};  // killed with SIGKILL after this
    int uid = -1;                               // run as this user (and group) when >= 0
};

struct ChildResult {
    int exitStatus = -1;  // the exit status, or -1 when a signal ended it
    int signal = 0;       // the signal that ended it, 0 if it exited
    bool timedOut = false;
    std::string out;
    std::string err;
    long maxResidentKb = 0;  // the program's peak resident size, read while it ran
};

// A running child. Output is collected while it runs, so it never blocks on a full pipe.
class Child {
public:
    Child(const std::string& program, const std::vector<std::string>& args,
          const ChildOptions& options);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    // Collects output until `text` has appeared on standard output or `within` has passed.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds within);
    // The same for standard error.
    bool waitForError(const std::string& text, std::chrono::milliseconds within);
    // What has come on standard error so far.
    const std::string& errorSoFar() const { return result_.err; }
    void signal(int number) const;
    void closeInput();
    // More bytes for standard input (which must have been kept open).
    void sendInput(const std::string& bytes);
    // Stops reading standard output, as a reader that goes away.
    void closeOutput();
    // Waits for the end (collecting output) and answers how it ended.
    ChildResult end();

private:
    void pump(int timeoutMs);

    pid_t pid_ = -1;
    int inFd_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    std::chrono::steady_clock::time_point deadline_;
    std::string pendingInput_;
    bool keepOpen_ = false;
    std::function<bool(std::string&)> inputStream_;
    ChildResult result_;
};

// Runs to the end with the given options.
ChildResult runChild(const std::string& program, const std::vector<std::string>& args,
                     const ChildOptions& options);

// The keldora executable of this build (KELDORA_BINARY overrides it).
std::string keldoraBinary();
// The repository root (KELDORA_SOURCE_DIR overrides it).
std::filesystem::path sourceDir();

}  // namespace keldora::test
