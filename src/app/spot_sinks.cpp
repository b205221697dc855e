/*
 * Delivers each spot's ready-made line to a text sink, a file or the spot server's clients, and
 * holds a run to a chosen speed. The sinks use only the line and ignore the spot itself. The file
 * sink gives up for good at its first failure, while the server sink is obtained through start()
 * and reports its counts once, when stopped or destroyed.
 */
#include "app/spot_sinks.h"

#include <cstdio>

#include "platform/process.h"

namespace keldora {

namespace {

constexpr const char* kSpotsFileName = "spots.txt";

void printError(const std::string& text) { std::fprintf(stderr, "keldora: %s\n", text.c_str()); }

}  // namespace

void OutputSpotSink::spot(const Spot&, const std::string& line) { out_.write(line + "\n"); }

// An empty folder gives the bare name, relative to the working directory.
SpotsFile::SpotsFile(const std::string& folder)
    : path_(folder.empty() ? std::string(kSpotsFileName) : folder + "/" + kSpotsFileName) {}

SpotsFile::~SpotsFile() {
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

void SpotsFile::spot(const Spot&, const std::string& line) {
    if (failed_) {
        return;
    }
    // Opened here, so a run without spots creates no file; append mode keeps the lines already
    // there.
    if (file_ == nullptr) {
        file_ = std::fopen(path_.c_str(), "ab");
    }
    // The null test must come first, as fputs needs an open file. Flushing each line shows a write
    // error at the spot that met it.
    if (file_ == nullptr || std::fputs((line + "\n").c_str(), file_) < 0 ||
        std::fflush(file_) != 0) {
        printError("cannot append to " + path_ + "; the spots go on standard output only");
        failed_ = true;
    }
}

std::unique_ptr<ServerSpotSink> ServerSpotSink::start(const CommandLine& cl, std::string& error) {
    SpotServerOptions options;
    options.address = cl.listenAddress;
    options.port = cl.telnetPort;
    options.nodeName = cl.spotter + "-#";
    options.maxClients = static_cast<std::size_t>(cl.maxClients);
    options.queueBytes = static_cast<std::size_t>(cl.clientQueueBytes);
    // A small queue asked for is meant to be felt: the kernel's buffer is kept as small too.
    if (cl.clientQueueBytes < 64 * 1024) {
        options.socketBufferBytes = cl.clientQueueBytes;
    }
    options.limits.loginTimeoutS = cl.loginTimeoutS;
    std::unique_ptr<SpotServer> server = SpotServer::start(options, error);
    if (server == nullptr) {
        return nullptr;
    }
    std::fprintf(stderr, "keldora: serving spots on %s port %d\n", cl.listenAddress.c_str(),
                 server->port());
    std::fflush(stderr);
    // The constructor is private, which std::make_unique could not reach.
    return std::unique_ptr<ServerSpotSink>(new ServerSpotSink(std::move(server)));
}

ServerSpotSink::~ServerSpotSink() { stop(); }

void ServerSpotSink::spot(const Spot&, const std::string& line) { server_->publish(line); }

void ServerSpotSink::stop() {
    if (stopped_) {
        return;
    }
    // Lets the destructor follow an explicit stop() without a second report.
    stopped_ = true;
    server_->stop();
    const SpotServerCounts counts = server_->counts();
    std::fprintf(stderr,
                 "keldora: spot server: %zu clients served, %zu dropped for not reading, %zu cut "
                 "off for bad input or silence, %zu turned away when full\n",
                 counts.served, counts.dropped, counts.cut, counts.refused);
}

// At 48,000 Hz and speed 2 a frame lasts about 10,417 ns; speed 0 gives 0, which turns waiting
// off.
RealtimePacer::RealtimePacer(int rateHz, double speed)
    : nsPerFrame_(speed > 0.0 ? 1e9 / (rateHz * speed) : 0.0), startNs_(monotonicNs()) {}

void RealtimePacer::after(std::size_t frames) {
    frames_ += frames;
    if (nsPerFrame_ > 0.0) {
        // The deadline comes from all frames since the start, so oversleeping does not add up:
        // 480,000 frames at that rate and speed are due 5 s after construction.
        sleepUntilNs(startNs_ +
                     static_cast<std::int64_t>(static_cast<double>(frames_) * nsPerFrame_));
    }
}

}  // namespace keldora
