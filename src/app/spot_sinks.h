// The skimmer's spot sinks: standard output, spots.txt and the spot server; and the pacing
// that plays a file as a live receiver would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "app/command_line.h"
#include "band/spot_sink.h"
#include "pc/text_sink.h"
#include "platform/spot_server.h"

namespace keldora {

// Each spot's line on a text sink (standard output).
class OutputSpotSink final : public SpotSink {
public:
    explicit OutputSpotSink(TextSink& out) : out_(out) {}
    void spot(const Spot& spot, const std::string& line) override;

private:
    TextSink& out_;
};

// Spots appended to spots.txt in the run's folder, one line each, the file opened at the first.
class SpotsFile final : public SpotSink {
public:
    explicit SpotsFile(const std::string& folder);
    ~SpotsFile() override;
    SpotsFile(const SpotsFile&) = delete;
    SpotsFile& operator=(const SpotsFile&) = delete;
    void spot(const Spot& spot, const std::string& line) override;
    // True once a write has failed (reported once).
    bool failed() const { return failed_; }

private:
    std::string path_;
    std::FILE* file_ = nullptr;
    bool failed_ = false;
};

// The spot server of --telnet: its port on standard error at the start, its clients' counts
// at the end.
class ServerSpotSink final : public SpotSink {
public:
    static std::unique_ptr<ServerSpotSink> start(const CommandLine& cl, std::string& error);
    ~ServerSpotSink() override;
    void spot(const Spot& spot, const std::string& line) override;
    // Tells the clients, closes them and reports the counts. Called again, does nothing.
    void stop();

private:
    explicit ServerSpotSink(std::unique_ptr<SpotServer> server) : server_(std::move(server)) {}
    std::unique_ptr<SpotServer> server_;
    bool stopped_ = false;
};

// With --realtime X, waits after each block until the monotonic clock has caught up with the
// file's time divided by X; with X = 0 never waits. A stop signal cuts a wait short.
class RealtimePacer {
public:
    RealtimePacer(int rateHz, double speed);
    void after(std::size_t frames);

private:
    double nsPerFrame_;
    std::int64_t startNs_;
    std::uint64_t frames_ = 0;
};

}  // namespace keldora
