// The program's sample sources around the platform's (silence, a file decoded fast and then
// silence, a paced source that owns what it paces) and the choice of source from the command
// line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "app/app_hooks.h"
#include "app/command_line.h"
#include "pc/sampler.h"
#include "platform/audio_capture.h"
#include "platform/paced_source.h"

namespace keldora {

// Infinite silence: what the screen is fed once a file has ended.
class SilenceSource final : public SampleSource {
public:
    std::size_t readBlock(std::span<std::uint8_t> out) override;
};

// A file decoded as fast as the machine goes, then silence at the real rate until the
// operator leaves.
class FastThenSilence final : public SampleSource {
public:
    FastThenSilence(std::unique_ptr<SampleSource> inner, int rateHz)
        : inner_(std::move(inner)), paced_(silence_, rateHz, false) {}
    std::size_t readBlock(std::span<std::uint8_t> out) override;

private:
    std::unique_ptr<SampleSource> inner_;
    SilenceSource silence_;
    PacedSource paced_;
};

// A source that owns the one it paces.
class OwningPacedSource final : public SampleSource {
public:
    OwningPacedSource(std::unique_ptr<SampleSource> inner, int rateHz, bool silenceAtEnd)
        : inner_(std::move(inner)), paced_(*inner_, rateHz, silenceAtEnd) {}
    std::size_t readBlock(std::span<std::uint8_t> out) override { return paced_.readBlock(out); }

private:
    std::unique_ptr<SampleSource> inner_;
    PacedSource paced_;
};

// The device to capture from when the input names one ("" is the default input, device:NAME
// a device); nullopt for a file, standard input or the demo signal.
std::optional<CaptureOptions> captureOptions(const CommandLine& cl);

// Opens a file, standard input or the demo signal before start-up: paced to the real rate for
// the screen, as fast as it comes headless. Null with `error` set when the input cannot be used.
std::unique_ptr<SampleSource> openEarlySource(const CommandLine& cl, std::string& error);

// With --auto, the conditioning stage in front of the decoder, its speed handed to the hooks.
// It sits outside any pacing, so that a paced source stays at the real rate.
std::unique_ptr<SampleSource> conditioned(std::unique_ptr<SampleSource> source,
                                          const CommandLine& cl, AppHooks& hooks);

// Gives `hooks` the source the command line names: a device to open during start-up, once the
// card is found (`capture` then points at it, for its overrun count), or any other input opened
// now. False with `error` set when the input cannot be used. `cl` and `capture` must outlive
// the run.
bool attachSource(const CommandLine& cl, AppHooks& hooks, CaptureSource*& capture,
                  std::string& error);

}  // namespace keldora
