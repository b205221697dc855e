// What a headless run writes on standard output: the log's echo as text that ends with a line
// end, or as JSON lines, one object a decoded word and one at the end of the run.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "app/app_hooks.h"
#include "files/decoded_words.h"
#include "pc/sampler.h"
#include "pc/text_sink.h"

namespace keldora {

// The echo as it comes; finish() adds a line end when the last byte written was not one.
class TextOutput final : public TextSink {
public:
    explicit TextOutput(TextSink& out) : out_(out) {}
    void write(std::string_view utf8) override;
    void finish();

private:
    TextSink& out_;
    std::optional<char> last_;
};

// The echo gathered into words, each written as a JSON line once it ends.
class JsonOutput final : public TextSink {
public:
    // The moment of a letter: the samples `sampler` has handed out at `rateHz`; the time of
    // `utcClock` when it is given (a live input); the pitch and speed of the hooks' automatic
    // stage, when there is one. `sampler` and `hooks` must outlive this output.
    JsonOutput(TextSink& out, const Sampler& sampler, int rateHz, const AppHooks& hooks,
               std::function<std::int64_t()> utcClock)
        : out_(out),
          sampler_(sampler),
          rateHz_(rateHz),
          hooks_(hooks),
          utcClock_(std::move(utcClock)) {}
    void write(std::string_view utf8) override;
    // The word in progress, then the end record.
    void finish(std::uint64_t overruns, std::string_view ended);

private:
    WordMoment now() const;
    // Where the decoder is in the input: what it took, plus what the conditioning stage left out.
    std::int64_t inputSample() const;

    TextSink& out_;
    const Sampler& sampler_;
    int rateHz_;
    const AppHooks& hooks_;
    std::function<std::int64_t()> utcClock_;
    WordAssembler words_;
};

}  // namespace keldora
