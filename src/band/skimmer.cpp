#include "band/skimmer.h"

#include <algorithm>
#include <utility>

namespace keldora {

namespace {

// A channel opens a second or two into its signal: it starts on this much of the input before.
constexpr double kBacklogS = 4.0;
// A channel runs at this rate or a little below: its sub-band's.
constexpr double kChannelRateHz = 5000.0;
// The channels are fed at least this much input at a time (a whole number of frames, the same
// whatever the threads or the blocks written): a pass over the channels costs the threads a
// wake-up each, which a frame's 20 ms of a channel does not pay for.
constexpr double kFeedS = 0.1;
// The floor and the finder are shared among the threads in pieces of this many bins.
constexpr std::size_t kPieceBins = 16384;
constexpr double kLeadS = 0.3;
// A copy line is complete after this long without a new letter, or at a blank past kLineLength.
constexpr double kLinePauseS = 3.0;
constexpr std::size_t kLineLength = 60;
// Carriers this near a channel reach its band and are cancelled in it.
constexpr double kCarrierReachHz = 90.0;
// I/Q: no channel this near the centre, where the receiver's DC offset stands.
constexpr double kDcGuardHz = 40.0;

FinderSettings finderSettings(const BandSpectrum& spectrum, bool iq) {
    FinderSettings settings;
    settings.lowestHz = spectrum.lowestHz();
    settings.dcGuardHz = iq ? kDcGuardHz : 0.0;
    return settings;
}

}  // namespace

Skimmer::Skimmer(int rateHz, bool iq, unsigned threads)
    : rateHz_(rateHz),
      iq_(iq),
      spectrum_(rateHz, iq),
      floor_(spectrum_.bins(), spectrum_.frameSeconds()),
      finder_(spectrum_.bins(), spectrum_.binHz(), spectrum_.frameSeconds(),
              finderSettings(spectrum_, iq)),
      feedFrames_(std::max<std::int64_t>(1, std::llround(kFeedS / spectrum_.frameSeconds()))),
      channelizer_(rateHz, kChannelRateHz, kBacklogS,
                   static_cast<std::size_t>(feedFrames_) * spectrum_.hopSamples()),
      pool_(threads) {
    buildMorseTable(table_);
}

Skimmer::~Skimmer() = default;

void Skimmer::write(std::span<const float> in) {
    if (!iq_) {
        writeSamples(in);
    }
}

void Skimmer::write(std::span<const std::complex<float>> in) {
    if (iq_) {
        writeSamples(in);
    }
}

template <typename Sample>
void Skimmer::writeSamples(std::span<const Sample> in) {
    while (!in.empty()) {
        const std::size_t n = spectrum_.write(in);
        channelizer_.write(in.subspan(0, n));
        samples_ += static_cast<std::int64_t>(n);
        in = in.subspan(n);
        if (spectrum_.frameReady()) {
            if (++framesUnfed_ >= feedFrames_) {
                feedChannels();
            }
            updateFloorAndFinder();
            for (const std::uint32_t id : closed_) {
                close(id);
            }
            for (const FoundChannel& found : opened_) {
                open(found);
            }
            for (Channel& c : channels_) {
                const FoundChannel* found = finder_.channel(c.id);
                if (found != nullptr && found->lastOnFrame == finder_.frames() - 1) {
                    c.keyed.push_back({channelizer_.produced(), samples_ - c.startSample});
                }
            }
            frameEnds_.push_back(channelizer_.produced());
            afterFrame();
        }
    }
}

void Skimmer::updateFloorAndFinder() {
    // Bin by bin, in pieces of kPieceBins that the threads share; the same whatever their
    // number.
    const std::span<const float> power = spectrum_.power();
    const std::size_t bins = spectrum_.bins();
    const std::size_t pieces = (bins + kPieceBins - 1) / kPieceBins;
    const std::size_t segments = floor_.segments();
    const std::size_t pieceSegments = (segments + pieces - 1) / pieces;
    auto level = [&](std::size_t i) {
        floor_.levelSegments(power, std::min(segments, i * pieceSegments),
                             std::min(segments, (i + 1) * pieceSegments));
    };
    pool_.run(pieces, level);
    auto draw = [&](std::size_t i) {
        const std::size_t first = i * kPieceBins;
        const std::size_t last = std::min(bins, first + kPieceBins);
        floor_.drawBins(first, last);
        finder_.updateBins(power, floor_.floor(), first, last);
    };
    pool_.run(pieces, draw);
    opened_.clear();
    closed_.clear();
    finder_.updateChannels(floor_.floor(), opened_, closed_);
}

void Skimmer::open(const FoundChannel& found) {
    Channel c;
    c.id = found.id;
    const std::vector<double> carriers = finder_.carriersNear(found.bin, kCarrierReachHz);
    c.subBand = channelizer_.subBandFor(found.frequencyHz);
    const ChannelInput input{channelizer_.centreHz(c.subBand), channelizer_.rateHz(),
                             channelizer_.decimation()};
    c.decoder = std::make_unique<BandChannel>(input, found.frequencyHz, table_, carriers);
    c.grewS = timeS();
    // The keying that opened it, from the frame where it began; the channel starts a little
    // before that, so that the noise before a signal gives its squelch little to let through.
    const auto decimation = static_cast<std::size_t>(channelizer_.decimation());
    const std::size_t held = channelizer_.backlogFilled() * decimation;
    const auto since =
        std::min(static_cast<std::size_t>(finder_.frames() - 1 - found.keyedSinceFrame) *
                         spectrum_.hopSamples() +
                     spectrum_.frameSamples(),
                 held);
    const std::size_t lead = std::min(held, since + static_cast<std::size_t>(kLeadS * rateHz_));
    const std::size_t count = lead / decimation;
    c.startSample = (channelizer_.produced() - static_cast<std::int64_t>(count)) *
                    static_cast<std::int64_t>(decimation);
    channelizer_.readBacklog(c.subBand, count, backlog_);
    c.decoder->feed(backlog_);
    c.fedTo = channelizer_.produced();
    c.decoder->noteKeyed(samples_ - c.startSample, since);
    channels_.push_back(std::move(c));
    ++counts_.channelsOpened;
}

void Skimmer::feed(Channel& channel) {
    // Frame by frame, each frame's keying noted after its samples, as if fed at every frame.
    auto upTo = [&](std::int64_t end) {
        if (end > channel.fedTo) {
            const std::span<const std::complex<float>> fresh =
                channelizer_.fresh(channel.subBand, channel.fedTo);
            channel.decoder->feed(fresh.first(static_cast<std::size_t>(end - channel.fedTo)));
            channel.fedTo = end;
        }
        std::size_t used = 0;
        while (used < channel.keyed.size() && channel.keyed[used].subBandAt <= end) {
            channel.decoder->noteKeyed(channel.keyed[used].inputAt, spectrum_.frameSamples());
            ++used;
        }
        channel.keyed.erase(channel.keyed.begin(),
                            channel.keyed.begin() + static_cast<std::ptrdiff_t>(used));
    };
    for (const std::int64_t end : frameEnds_) {
        upTo(end);
    }
    upTo(channelizer_.produced());
}

void Skimmer::feedChannels() {
    auto work = [&](std::size_t i) { feed(channels_[i]); };
    pool_.run(channels_.size(), work);
    channelizer_.takeFresh();
    frameEnds_.clear();
    framesUnfed_ = 0;
}

void Skimmer::close(std::uint32_t id) {
    const auto it = std::find_if(channels_.begin(), channels_.end(),
                                 [&](const Channel& c) { return c.id == id; });
    if (it == channels_.end()) {
        return;
    }
    feed(*it);
    it->decoder->finish();
    look(*it, true);
    channels_.erase(it);
}

void Skimmer::look(Channel& channel, bool ending) {
    const std::string& copy = channel.decoder->copy();
    const double now = timeS();
    if (copy.size() != channel.copied) {
        channel.copied = copy.size();
        channel.grewS = now;
    }
    heard_.clear();
    channel.spotter.read(ending ? copy + " " : copy, heard_);
    const FoundChannel* found = finder_.channel(channel.id);
    if (found != nullptr) {
        channel.snrDb = snrIn500HzDb(*found, spectrum_.binHz());
    }
    for (const HeardCall& h : heard_) {
        channel.call = h.call;
        Spot s;
        s.call = h.call;
        s.kind = h.kind;
        s.offsetHz = channel.decoder->offsetHz();
        s.snrDb = channel.snrDb;
        s.wpm = channel.decoder->wpm().value_or(0.0);
        s.timeS = now;
        book_.offer(s);
    }
    // Words: complete at the blank after them, or at the channel's end.
    const std::vector<std::int64_t>& at = channel.decoder->copyAt();
    for (;;) {
        while (channel.wordStart < copy.size() && copy[channel.wordStart] == ' ') {
            ++channel.wordStart;
        }
        const std::size_t blank = copy.find(' ', channel.wordStart);
        if (channel.wordStart >= copy.size() || (blank == std::string::npos && !ending)) {
            break;
        }
        const std::size_t end = blank == std::string::npos ? copy.size() : blank;
        CopyWord w;
        w.offsetHz = channel.decoder->offsetHz();
        w.text = copy.substr(channel.wordStart, end - channel.wordStart);
        w.timeS = static_cast<double>(channel.startSample + at[channel.wordStart]) / rateHz_;
        w.wpm = channel.decoder->wpm();
        w.snrDb = channel.snrDb;
        words_.push_back(std::move(w));
        ++counts_.words;
        channel.wordStart = end;
    }
    // Lines: complete at a pause, at the channel's end, or at a blank once long enough.
    while (channel.lineStart < copy.size()) {
        const std::string_view rest = std::string_view(copy).substr(channel.lineStart);
        std::size_t length = 0;
        if (ending || now - channel.grewS >= kLinePauseS) {
            length = rest.size();
        } else if (rest.size() > kLineLength) {
            const std::size_t blank = rest.rfind(' ', kLineLength);
            length = blank == std::string_view::npos ? kLineLength : blank + 1;
        } else {
            break;
        }
        std::string text(rest.substr(0, length));
        while (!text.empty() && text.back() == ' ') {
            text.pop_back();
        }
        while (!text.empty() && text.front() == ' ') {
            text.erase(0, 1);
        }
        if (!text.empty()) {
            lines_.push_back({channel.decoder->offsetHz(), std::move(text), now});
        }
        channel.lineStart += length;
    }
}

void Skimmer::afterFrame() {
    for (Channel& c : channels_) {
        look(c, false);
    }
    const std::size_t before = spots_.size();
    book_.due(timeS(), spots_);
    counts_.spots += spots_.size() - before;
}

void Skimmer::finish() {
    feedChannels();
    closed_.clear();
    finder_.closeAll(closed_);
    auto end = [&](std::size_t i) { channels_[i].decoder->finish(); };
    pool_.run(channels_.size(), end);
    for (Channel& c : channels_) {
        look(c, true);
    }
    channels_.clear();
    const std::size_t before = spots_.size();
    book_.due(timeS() + SpotBook::kHoldS, spots_);
    counts_.spots += spots_.size() - before;
}

std::vector<Spot> Skimmer::takeSpots() { return std::exchange(spots_, {}); }
std::vector<CopyLine> Skimmer::takeLines() { return std::exchange(lines_, {}); }
std::vector<CopyWord> Skimmer::takeWords() { return std::exchange(words_, {}); }

std::vector<double> Skimmer::channelOffsets() const {
    std::vector<double> offsets;
    for (const Channel& c : channels_) {
        offsets.push_back(c.decoder->offsetHz());
    }
    return offsets;
}

void Skimmer::channelViews(std::vector<ChannelView>& views) const {
    views.clear();
    for (const Channel& c : channels_) {
        views.push_back({c.id, c.decoder->offsetHz(), c.call, c.snrDb, c.decoder->wpm(),
                         c.decoder->copy(), c.decoder.get()});
    }
}

}  // namespace keldora
