#include "signal/conditioned_source.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <optional>

namespace keldora {

namespace {

// The detectors run at about this rate after integrate-and-dump decimation: fine enough to place
// a window edge within half a millisecond, coarse enough to cost little per input sample.
constexpr double kBasebandTargetHz = 2000.0;

// Wide detector: a 100 Hz band around the tone (50 Hz each side of baseband), the envelope then
// smoothed over about 30 ms. It measures the marks for the speed, whatever the window length.
constexpr double kWideCutoffHz = 50.0;
constexpr double kWideSmoothHz = 15.0;

// Narrow detector: a moving sum of the baseband over this many dots, close to the matched filter
// of a rectangular dot. Sliced at half height, it keeps the length of every mark and gap. It
// drives the output and the squelch. 0.8 dot measured best on the error-rate grid (1.2: several
// times worse, 0.6 to 0.8 alike).
constexpr double kNarrowDots = 0.8;
constexpr double kDefaultDotS = 0.06;  // 20 WPM, until the speed is known
constexpr double kLongestDotS = 0.4;   // 3 WPM
// The output's key is cleaned with the dot learnt (see KeyCleaner): a mark or a gap shorter than
// this many dots is taken for noise, and the output comes about as much later. On seeds 1-8 of
// the error-rate grid: snr-6dB 0.034 to 0.018, snr-8dB 0.169 to 0.154, the grid 0.0101 to 0.0099
// (0.3 and 0.5 dot a little less good; 0.6 worse than none).
constexpr double kCleanDots = 0.4;

// Output while fading: the narrow envelope through a lookahead slicer, each sample sliced at half
// of the largest level within kSlicerHalfDots of it, so a mark is cut at its own half height
// whether the fade takes it up or down, and handed out a half window late (the steady output
// goes through the same delay, so switching between the two loses nothing). A mark counts if
// its crest stands kSlicerFadingFloorOverNoise times the white noise's mean envelope up (the
// noise does not fade) and at least the squelch's share of the recent marks. On seeds 1-8 of the
// families, against the tracker alone: 20 dB fades a second 0.54 to 0.30 mean CER, flutter up to
// 2 Hz 0.19 to 0.11, 5-10 Hz 0.58 to 0.46; half windows of 0.25 dot copy flutter better still
// (0.09, 0.40) but the grid worse (0.0110 against 0.0101), 0.5 dot keeps the grid and loses
// flutter (0.14, 0.63). On steady signals the tracker's output copies better (0.0112 against
// 0.0101 on the grid with the slicer throughout, whose slow fades fade the noise as well), and
// its key gives the gaps for the spacing as well as the slicer's (the same CER on every family):
// there the slicer only delays, at a fifth of the cost.
constexpr double kSlicerHalfDots = 0.35;
// An output level at or above this is key-down: the decoder's slicer.
constexpr auto kKeyDownLevel = static_cast<std::uint8_t>(128 + kKeyDownMagnitude / 2);
constexpr auto kKeyDownByte = static_cast<std::uint8_t>(128 + kKeyDownMagnitude);  // a key down
constexpr double kSlicerFadingFloorOverNoise = 3.5;  // 3: fades 0.33, the grid 0.0112
// The slicer's share of the recent marks is lower than the tracker's (kFadingShareOfRecent):
// a 30 dB fade takes the marks 30 dB down within a few, and the noise floor holds the gaps. It
// needs the noise level to follow noise that fades with the signal (the grid's slow fades): at
// 0.005 a sample it moves 40 dB a second. Seeds 1-8, against a share of 0.1 and 0.002: 30 dB
// fades every half second at 25 dB SNR 0.89 to 0.08, 20 dB a second 0.30 to 0.27, the grid
// 0.0100 to 0.0094 (the share alone at 0.03: the grid 0.0105, noise in its faded gaps).
constexpr double kSlicerFadingShareOfRecent = 0.03;
constexpr double kNoiseRate = 0.005;  // of the noise level's tracker, per sample at 2 kHz
// Held back while fading, a gap of at most kBridgeGapDots whose envelope stays above
// kBridgeFloorShare of the slicer's floor and kBridgeLeastShare of the crests of the marks each
// side throughout is a dip in a mark: it is filled in the output held for the lookahead, if the
// marks it joins are no longer than kBridgeMergedDots together (see GapBridge). Seeds 1-8 /
// 9-16: flutter 5-10 Hz 0.447 to 0.441 / 0.410 to 0.399, every other family and the grid as
// they were. Bridging more copies flutter better but costs the fades and the grid letters:
// 0.6 dot and 0.7 of the floor, flutter 0.429 / 0.391, up to 2 Hz 0.103 to 0.102 / 0.085 to
// 0.084, but fades of 20 dB a second and 30 dB at 25 dB SNR lose a letter each (two dots in
// the noise of a fade's depth made a dash); 0.5 dot and 0.85 of the floor, 0.431 / 0.393 and
// the letter of the 20 dB fade. Without the share of the crests, flutter 0.369 / 0.343 but the
// grid 0.0098 (its hand-keyed senders in deep slow fades: jittered gaps shorter than the
// filter do not reach the noise); at 0.1, a noise-free one on seeds 9-16 loses a letter; the
// crest before alone, or joined marks to 4 dots, made a Q an O on seeds 1-8.
constexpr double kBridgeGapDots = 0.5;
constexpr double kBridgeMergedDots = 3.5;
constexpr double kBridgeFloorShare = 1.5;
constexpr double kBridgeLeastShare = 0.15;
// With the dot from a machine sender's clock (AutoSpeed::clocked), a gap of the code is a whole
// dot: the bridge may take longer and deeper dips. Seeds 1-8 / 9-16, flutter 5-10 Hz, against
// the limits above: 0.385 / 0.332 to 0.379 / 0.326 with a crest share of 0.05 and gaps to 0.7
// dot, 0.344 / 0.296 with 1.0 of the floor, 0.313 / 0.269 with 0.6 of it; flutter up to 2 Hz
// 0.089 / 0.089 to 0.082 / 0.080, the grid and the fades as they were. Gaps to a whole dot
// changed nothing more; no floor and no share (0.303 / 0.277) cost the grid and the fades.
// Once the squelch told more flutter from the white noise and the clock stood at multiples of
// the marks' dot, 0.5 of the floor and a share of 0.02 (none alike): flutter 5-10 Hz 0.184 /
// 0.189 to 0.173 / 0.179, up to 2 Hz 0.054 / 0.047 to 0.052 / 0.045, every other family and the
// grid as they were; 0.4 or 0.45 of the floor copied flutter better still (0.170 / 0.177 with
// 0.45) but 20 dB fades a second and 30 dB fades at 25 dB SNR lost a letter or two (0.4: the
// grid 0.0102 on seeds 9-16 too); 0.8 copied flutter worse (0.203 / 0.202).
constexpr double kClockBridgeGapDots = 0.7;
constexpr double kClockBridgeLeastShare = 0.02;
constexpr double kClockBridgeFloorShare = 0.5;
// Under slow Rayleigh flutter (a machine sender's clock, fading, the crests' coherence that of a
// phase held over a dot, a swing of at most kFlutterBridgeSwingMost and a white share under
// kFlutterBridgeWhiteMost) a null chops a mark 22 to 40 dB deep for 0.4 to 0.9 dot, below the
// floor, with the tone well up either side: such a dip is bridged down to kFlutterDeepFloorShare
// of the slicer's floor if the marks each side both reach kFlutterShoulderShare times it. At a
// slow fade's bottom the marks each side are near the noise. Seeds 1-8 / 9-16 / 101-130 of the
// family alone, flutter up to 2 Hz 0.047 / 0.046 / 0.045 to 0.042 / 0.041 / 0.042, 5-10 Hz 0.098
// / 0.094 / 0.106 to 0.093 / 0.093 / 0.103; whole runs, up to 2 Hz 0.052 / 0.051 to 0.050 /
// 0.045, seeds 201-240 0.050 to 0.048, every other family as it was. With no shoulders asked:
// 0.041 / 0.039 / 0.041, but a 20 dB fade a second on seeds 1-8 0.045 to 0.076 (the family 0.043
// to 0.045), shoulders of 2.5 and a swing up to 0.6 alike; a swing up to 0.6 and 0.5 alone: 0.043
// / 0.041 / 0.043; dips to 0.6 dot rather than the clock's 0.7: 0.042 / 0.044 / 0.042. Without
// the white share's limit the grid 0.0091 to 0.0094 on seeds 9-16 (machine senders at 15 and 18
// WPM in slow deep fades, noise twice the peak, white shares 0.10 to 0.14 where flutter at 10 dB
// SNR stands at 0.04 to 0.085; limits of 0.075 to 0.09 alike on flutter, 0.06 costs it). Every
// clocked fade down to 0.1 of the floor, no shoulders: flutter 5-10 Hz 0.096 to 0.105.
constexpr double kFlutterBridgeSwingMost = 0.55;
constexpr double kFlutterBridgeWhiteMost = 0.085;
constexpr double kFlutterDeepFloorShare = 0.1;
constexpr double kFlutterShoulderShare = 2.0;
// The element clock takes a gap's two edges only if the gap's envelope came down below this
// share of the slicer's floor (about 1.4 times the noise's mean envelope): a gap of the code
// reaches the noise in its middle, while a null that chops a mark but leaves the tone clear of
// the noise cuts it anywhere, off the sender's clock. Seeds 1-8 / 9-16, against every edge:
// flutter 5-10 Hz 0.313 / 0.265 to 0.272 / 0.228 (the edges' fit to the clock from a median of
// about 0.35 to 0.5 on the recordings that did not lock, the runs' agreement from 0.93 to
// 0.98), up to 2 Hz 0.077 / 0.063 to 0.076 / 0.063, 20 dB fades a second 0.161 / 0.138 to
// 0.169 / 0.127, the grid as it was; 0.5: flutter 0.273 / 0.220, the grid 0.0075 / 0.0101 and
// 20 dB fades at 25 dB SNR 0.001 to 0.004 on seeds 9-16; 1.0: flutter 0.285 / 0.233; 0.3:
// 0.272 / 0.235.
constexpr double kClockGapFloorShare = 0.4;
// Fast flutter (5 to 10 Hz) turns the tone's phase within the narrow detector's window, so that
// its moving sum cancels itself around each null: a null then cuts a mark wider and deeper than
// the tone's own, and dots split or vanish. While fading, the slicer then takes the flutter
// envelope instead (FlutterEnvelope: sums in phase over kFlutterCoherentDots, their power
// averaged over kFlutterPowerDots), with the noise floor of its shorter window. Which one is
// told by the crests' coherence: the narrow envelope over the flutter envelope, where the
// narrow one stands above kCoherenceCrestShare of the recent marks, averaged at kCoherenceRate
// a sample; the flutter envelope is taken below kTurningCoherence, and only while the crests'
// swing is at most kTurningSwingMost. The coherence comes out near 0.96 on steady signals, slow
// fades and flutter up to 2 Hz, whose phase holds over a dot, 0.83 to 0.94 on 5-10 Hz flutter
// and 0.94 to 0.96 on fast fades (seeds 1-4, at the end of each recording); the swing 0.43 to
// 0.54 on 5-10 Hz flutter, 0.56 to 0.84 on fast fades. Seeds 1-8 / 9-16 / 101-130 of the family
// alone, against the narrow envelope throughout: flutter 5-10 Hz 0.173 / 0.181 / 0.175 to 0.096
// / 0.114 / 0.099, every other family and the grid as they were. A coherence of 0.94 with a
// swing of 0.55: 5-10 Hz 0.098 / 0.118 / 0.096, 20 dB fades a second 0.043 to 0.042 on seeds
// 1-8, the grid 0.0096 to 0.0094 on seeds 9-16, but a 10 Hz test recording 0.17; 0.94 and 0.6:
// 0.086 / 0.103, but 20 dB fades a second 0.048 to 0.050 on seeds 9-16 (a fade taken for
// flutter); no limit on the swing: 0.083 / 0.098, and 30 dB fades every half second 0.942 to
// 0.944 (before the fast fades held their dot). The flutter envelope on every fading signal: 5-10
// Hz 0.072 but up to 2 Hz 0.056 to 0.072, 20 dB fades a second 0.052 to 0.085, 30 dB fades at 25 dB
// SNR 0.072 to 0.144, the grid 0.0079 (more noise through the short window, where a slow fade's
// phase holds). In-phase windows of 0.25 dot (power 0.45): 5-10 Hz 0.078, up to 2 Hz 0.089 on seeds
// 101-116 against 0.075 / 0.071 with these; 0.15 or 0.2 dot lost more at up to 2 Hz. The coherence
// averaged at 0.001: 30 dB fades at 25 dB SNR 0.077 (0.085 below 0.945); at 0.00025, 5-10 Hz only
// 0.103 (the average not yet down over the first half of a recording).
constexpr double kFlutterCoherentDots = 0.35;
constexpr double kFlutterPowerDots = 0.5;
constexpr double kCoherenceCrestShare = 0.7;
constexpr double kCoherenceRate = 0.0005;
constexpr double kTurningCoherence = 0.93;
constexpr double kTurningSwingMost = 0.6;

// Fades that take the marks into the noise (30 dB fades at 10 dB SNR in 2500 Hz: a dot-long
// filter holds the tone a dB or so over the noise at a bottom) leave stretches with no tone over
// the slicer's noise floor longer than any gap of the code: more than kIntoNoiseRunDots, and
// less than kIntoNoiseRunMostDots, past which a stretch is a pause. Once such runs fill
// kIntoNoiseOn of the last kIntoNoiseS (and until they fall under kIntoNoiseOff of it), the
// slots decide the bottoms as fades into the noise (SlotDetector, intoNoise). Of the time while
// fading, seeds 1-4 of the families, on from 0.12: 30 dB fades every half second at 10 dB SNR
// 23 to 89 %, 20 dB fades a second, the fades at 25 dB SNR and flutter up to 2 Hz none,
// flutter of 5-10 Hz 5 % and 18 % on two recordings of twenty. Runs of 4 or 5 dots (the word
// gaps count) or no least share of the window, the gate is also on a tenth of the time on 20
// dB fades a second (seeds 9-16 of that family 0.064 to 0.069). Seeds 1-8 / 9-16 of 30 dB
// fades every half second with this and the slicer's floor below, against neither: on from
// 0.15, off under 0.12, 0.951 / 0.967 to 0.940 / 0.957, every other family as it was or
// better; off under 0.09: 0.924 / 0.952 but a 20 dB fade a second of seeds 9-16 lost a letter
// (the family 0.048 to 0.050); on and off at 0.12: 0.933 / 0.959, flutter of 5-10 Hz 0.181 to
// 0.182 on seeds 9-16.
constexpr double kIntoNoiseRunDots = 7.5;
constexpr double kIntoNoiseRunMostDots = 30.0;
constexpr double kIntoNoiseS = 5.0;
constexpr double kIntoNoiseOn = 0.15;
constexpr double kIntoNoiseOff = 0.12;
// There the slicer's floor stands higher: what it would cut between 3.5 and 4.5 noise means
// is mostly the noise at the bottoms. With the gate as in the slots' figures (see
// kIntoNoiseRatioMost), seeds 1-8 / 9-16: 30 dB fades every half second at 10
// dB SNR 0.909 / 0.948 to 0.896 / 0.935, flutter of 5-10 Hz 0.177 / 0.183 to 0.177 / 0.178,
// Farnsworth spacing 0.004 / 0.014 to 0.004 / 0.013, the rest as it was; seeds 101-116 of the
// fades alone 0.952 to 0.946, as many letters right (392 and 391 in the alignment with the
// text sent) and fewer wrong ones handed out (2533 to 2454 characters). 6 noise means: 0.911 /
// 0.933, but 378 letters right; 2.5: 0.955 / 0.970.
constexpr double kSlicerIntoNoiseFloorOverNoise = 4.5;

// Time constants of a peak and floor tracker, in seconds, one a TrackerRates field.
struct TrackerTimes {
    double peakAttackS;
    double peakFollowS;
    double peakDriftS;
    double floorFallS;
    double floorFollowS;
};

// Fast attack, and a decay that follows fading (see PeakFloorTracker). The values are those
// that measured best on the error-rate grid.
constexpr TrackerTimes kNarrowTimes{.peakAttackS = 0.002,
                                    .peakFollowS = 0.1,
                                    .peakDriftS = 1.0,
                                    .floorFallS = 0.05,
                                    .floorFollowS = 1.0};
// The wide detector's, which place the mark edges for the speed.
constexpr TrackerTimes kWideTimes{.peakAttackS = 0.002,
                                  .peakFollowS = 0.1,
                                  .peakDriftS = 1.0,
                                  .floorFallS = 0.05,
                                  .floorFollowS = 0.25};

constexpr double kPeakLeastOverFloor = 4.0;   // narrow detector only
constexpr double kFloorLeast = 1.0 / 4096.0;  // keeps the ratio finite on digital silence

// Squelch on the narrow detector: which marks count, and how long a silence closes it.
constexpr double kMarkShareOfRecent = 0.25;
constexpr double kOpenOverNoise = 6.0;   // a mark that opens the squelch
constexpr double kCountOverNoise = 2.0;  // a mark while it is open
// A weak signal's marks do not all count, and the squelch may close within it; a mark that
// reopens it within this many dots of the last that counted needs less than one that opens it
// afresh. On seeds 1-8: snr-10dB 0.471 to 0.405, snr-8dB 0.085 to 0.073, the grid 0.0093 to
// 0.0091, noise alone still nothing (4.5 for every opening: the grid 0.0102, snr-12dB 0.93;
// within 60 dots: the grid 0.0104).
constexpr double kReopenOverNoise = 4.5;
constexpr double kReopenDots = 30.0;
// Held back, where the slot detector decides the key (a noise share over kSlotNoiseShare), the
// squelch stays open on the noise that follows a weak signal: while open a mark counts from 2
// gap means, which the crests of noise alone pass several times a second. Its output is gated
// once more: open from a mark of kWeakOutOverNoise gap means, shut kWeakOutQuietDots (and at
// least kWeakOutQuietS) after the last such mark; shut at the start of the conditioned output,
// whatever the look over the held signal ended with. What the squelch learns from (the speed,
// the noise share, the pitch) is as before: gating the squelch itself at 2.5 gap means took
// snr-10dB from 0.20 to 0.39, its speed learnt from fewer marks. Seeds 1-8 / 9-16, against
// none: snr-10dB 0.201 to 0.179 / 0.241 to 0.197, snr-8dB 0.038 to 0.030 / 0.024 to 0.019,
// snr-6dB 0.002 / 0.016 to 0.007 (the Es after a signal's end), the grid alike (0.0074 /
// 0.0101). 3 gap means: snr-10dB 0.187 / 0.215; 4: 0.211 / 0.245; 8 or 16 dots: 0.190 /
// 0.203 and 0.186 / 0.205; without the least time the grid's weak senders in slow deep fades
// lost letters at the fades' bottoms (the grid 0.0075 / 0.0103), 1 s let noise through again
// (snr-10dB 0.182 / 0.202, snr-6dB 0.014 on seeds 9-16 at 1.4 s); gated from a share of 0.25,
// the grid 0.0077 / 0.0105.
constexpr double kWeakOutOverNoise = 3.5;
constexpr double kWeakOutQuietDots = 12.0;
constexpr double kWeakOutQuietS = 0.75;
constexpr double kReferenceStep = 0.3;
constexpr double kQuietDots = 8.0;
constexpr double kGapMeanS = 0.5;
constexpr double kReferenceDecayS = 2.0;

// Fast fading (30 dB in a quarter of a second, or Rayleigh flutter) moves the marks' level by
// several decibels from one mark to the next. The squelch calls it fading when the crests of
// successive marks differ by a mean |ln| of more than kFadingSwing and more than
// kFadingSwingOverNoise times the gap mean over the crest (which measures the swing that noise
// alone gives a steady signal). On the grid steady signals stay under 0.2, or under 2.2 times
// their noise share; fades and flutter measure 0.35 to 0.85 and 3.6 to 6.6 times. Once fading,
// the swing is compared with the gap mean over the mean crest: the marks at the bottom of a fade,
// where the noise share of each is high, took the mean noise share of 20 dB fades a second up to
// 0.28 and the fading off for a third of a recording now and then. Seeds 1-8 / 9-16: 20 dB a
// second 0.247 to 0.167 / 0.186 to 0.138, flutter up to 2 Hz 0.103 to 0.093 / 0.085 to 0.075,
// 5-10 Hz 0.416 to 0.405 / 0.356 to 0.354, the grid 0.0086 to 0.0079 / 0.0103 to 0.0106 (a
// 40 WPM sender in deep slow fades and noise twice its peak loses its first words); the mean
// crest throughout: weak steady signals fade (snr-4dB 0.000 to 0.016, the grid 0.0094); halfway
// between the two shares once fading: 20 dB a second 0.217 / 0.187.
constexpr double kCrestSwingStep = 0.1;  // per mark that counts
constexpr double kLargestSwing = 1.5;    // a larger step (13 dB) counts as this, so that one
                                         // stray mark does not make a steady signal fade
constexpr double kFadingSwing = 0.2;
constexpr double kFadingSwingOverNoise = 2.5;
// Or when the swing is more than kFadingWhiteSwing and kFadingSwingOverWhite times the white
// noise's mean narrow envelope over the crest (WhiteNoiseLevel): the nulls of flutter fill the
// gaps' mean and lower the crests, so that a flutter recording's noise share may stand near a
// steady signal's at a lower SNR, and its swing under the share's threshold (a swing of 0.32
// against a share of 0.18 on one at 25 WPM). On the families of seeds 1-8 the median swing over
// the white share of each steady recording is at most 3.1 (wobble50: 5.7 and neighbour0dB: 4.8
// but a swing of at most 0.23), fades and flutter 5.1 to 16. Seeds 1-8 / 9-16 against the share
// alone: flutter 5-10 Hz 0.272 / 0.228 to 0.203 / 0.209, up to 2 Hz 0.076 / 0.063 to 0.054 /
// 0.047, 20 dB fades a second 0.169 / 0.127 to 0.165 / 0.127, the grid 0.0074 / 0.0101 to
// 0.0075 / 0.0101 (its deep slow fades: ten recordings better and six worse, the worst a 35 WPM
// sender at -30 dB and noise at the peak, 0.096 to 0.298). A swing of 0.25: flutter 0.189 /
// 0.211 but the grid 0.0079 / 0.0111; 7 times: flutter 0.219 / 0.218, up to 2 Hz 0.069 /
// 0.048; 4 times: the grid 0.0086 / 0.0105.
constexpr double kFadingWhiteSwing = 0.3;
constexpr double kFadingSwingOverWhite = 5.0;
// The white noise's test also asks a swing of kFadingWhiteOverNoise times the share of the gaps:
// a weak signal in slow deep fades swings with the noise on its crests while its white share
// stays small. Seeds 1-8 / 9-16, against none: the grid 0.0069 / 0.0100 to 0.0065 / 0.0100 (the
// 35 WPM sender at -30 dB back to 0.096), flutter 5-10 Hz 0.176 / 0.177 to 0.175 / 0.179, up to
// 2 Hz 0.052 / 0.049 to 0.056 / 0.049, the fades as they were; 1.5 or 1.8: the grid 0.0067 /
// 0.0100. The grid's other changes on seeds 9-16 (four recordings worse, three better, hand-sent
// 10 to 20 WPM in slow fades) come with the clock's gap floor (kClockGapFloorShare).
constexpr double kFadingWhiteOverNoise = 2.0;
// The swing is learnt once the gap mean has settled (two of its time constants of gaps), so that
// noise counted while it rises from nothing at the start does not look like fading.
constexpr double kSettledGapMean = 2.0;
// While fading: a mark counts down to this share of the one before (which is the reference),
// the peak follows a mark within half a dot and, from 0.75 dot into a gap, falls within 0.7
// dot, but no lower than puts the midpoint at 3 gap means or a tenth of the reference. Only
// while fading: the same rates on steady signals lengthen marks into short gaps (0.007 to 0.04
// mean CER on the grid) and let noise into the gaps of weak signals. The hold keeps a jittered
// gap shorter than a dot from being shortened further: without it fades copy better (20 dB a
// second 0.36 instead of 0.52, flutter 0.16 and 0.33 instead of 0.24 and 0.46) but the grid's
// jittered senders in slow deep fades worse (the grid 0.0104 to 0.0111 over seven seeds).
constexpr double kFadingShareOfRecent = 0.1;
constexpr double kFadingReferenceStep = 1.0;
constexpr double kFadingFollowDots = 0.5;
constexpr double kFadingFallDots = 0.7;
constexpr double kFadingHoldDots = 0.75;
constexpr double kFadingMidpointOverNoise = 3.0;
constexpr double kFadingMidpointShare = 0.1;

// A weak signal's marks for the speed are held against noise (see WideDetector::add): a run
// shorter than this many dots, and no longer than kWideHoldMostS, does not turn the key. The dot
// is that of the raw marks, before the hold (rawSpeed_): set from the held marks, a hold took a
// noisy fast sender's dot from 34 ms to 100 ms and back by turns, the hold merging the elements
// it was set from. Only where the narrow detector's gaps stand above kWeakNoiseShare of its
// crests (-5 dB in 2500 Hz and below) and for dots of kWeakLeastDotS or more (27 WPM), where the
// band's smoothing leaves short gaps short. On seeds 1-8: snr-10dB 0.82 to 0.47 (its dot from
// 0.71 of the sender's to 0.96), snr-8dB 0.154 to 0.085, snr-6dB 0.018 to 0.009, the grid 0.0099
// to 0.0096. Held at every speed, and on stronger signals too, the grid's noisiest fast senders
// took their dot too short (the grid 0.0185); held by a noise share of 0.22 or 0.28: 0.0097 and
// 0.0111; 0.5 of the raw dot: a fast, very noisy sender loses its first words.
constexpr double kWideHoldDots = 0.4;
constexpr double kWideHoldMostS = 0.025;
// The hold may merge a weak signal's elements with the noise between them and learn a dot too
// long by a quarter: the slots' clock, searched from 0.8 of it, then locked at 1.3 times the
// sender's. Where the held marks' dot is kVoteFromRawLeast to kVoteFromRawMost times the raw
// marks' and there is no clock yet, the windows vote from 0.8 of the raw dot instead (see
// SlotDetector::decide). snr-10dB, seeds 1-8 / 9-16: 0.031 / 0.024 to 0.029 / 0.024; seeds
// 101-160 / 201-260 / 301-360 of the family alone 0.0372 / 0.0343 / 0.0300 to 0.0373 /
// 0.0287 / 0.0307 (one recording 0.66 to 0.00, a score of others by a letter or two either
// way), the grid and every other family as they were. Ungated (every weak signal's votes from
// 0.8 of the raw dot), the second synthesiser's 20 WPM senders at -10 dB went 0.028 to 0.036;
// without the upper bound a jittered 30 WPM grid sender at noise twice its peak, whose held
// dot was 2.5 times the raw one, took a clock of 1.2 times its dot (0.09 to 0.32).
constexpr double kVoteFromRawLeast = 1.2;
constexpr double kVoteFromRawMost = 1.6;
constexpr double kWeakNoiseShare = 0.2;
constexpr double kWeakLeastDotS = 0.045;
// Mark edges for the speed, as shares of the way from floor to peak.
constexpr double kMarkOnShare = 0.55;
constexpr double kMarkOffShare = 0.45;
// Held back, a weak signal's key is decided by dot slots (SlotDetector) in blocks of
// kSlotBlockS, each from the kSlotPastS before it and the lookahead after it, where the narrow
// detector's gaps stand above kSlotNoiseShare of its crests (about -6 dB in 2500 Hz and below;
// snr-6dB measures 0.25 to 0.31, snr-10dB 0.31 to 0.39). On seeds 1-8 / 9-16: snr-10dB 0.429 to
// 0.393 / 0.449 to 0.407, snr-8dB 0.078 to 0.047 / 0.062 to 0.037, the grid 0.0093 to 0.0094 /
// 0.0105 alike. Wherever the wide hold is (a share of 0.2), the grid's jittered and fading weak
// senders, whose edges still fit a clock now and then, lost: the grid 0.0107. With the clock
// taken from the signal's energy rather than the key's edges, and the samples as mixed: seeds
// 1-8 / 9-16 snr-10dB 0.362 to 0.204 / 0.368 to 0.246, the grid 0.0089 to 0.0090 / 0.0103 to
// 0.0102; fed at any dot rather than only from kWeakLeastDotS: snr-10dB 0.201 / 0.241, the
// grid 0.0085 / 0.0101, snr-8dB 0.038 / 0.023 to 0.025 (a letter).
constexpr double kSlotBlockS = 0.25;
constexpr double kSlotPastS = 1.0;
// Once the slots have a clock, a block is decided from kSlotClockedPastDots of it before the
// block, between kSlotPastS and kSlotClockedPastS: the mark and space levels and the clock's
// phase from more slots. Seeds 1-8 / 9-16, against kSlotPastS throughout: snr-10dB 0.057 /
// 0.071 to 0.050 / 0.058, snr-8dB 0.014 / 0.006 to 0.008 / 0.002, the grid 0.0067 / 0.0097 to
// 0.0067 / 0.0099 (its weak senders at 2 noise, 18 to 30 WPM); seeds 101-160 of snr-10dB alone
// 0.072 to 0.065. 1.5 s at any speed: the grid 0.0069 / 0.0099 (a fading 40 WPM sender 0.117
// to 0.184); 25 dots: snr-10dB 0.061 / 0.058, snr-8dB 0.011 / 0.010; for every window, with
// a clock or not: the grid 0.0069 / 0.0109.
constexpr double kSlotClockedPastS = 1.5;
constexpr double kSlotClockedPastDots = 30.0;
constexpr double kSlotNoiseShare = 0.28;
// Fast fading, where the swing of the crests passes kSlotFadingSwing, for dots shorter than
// kSlotFadingLongestDotS and while the mean crest stands less than kSlotFadingCrestOverNoise
// times the noise's mean envelope up (where the bottom of a fade nears the slicer's noise
// floor): the slots decide the bottoms of the fades (see SlotDetector). The mean crest over
// the noise measures 18 to 22 on 20 and 30 dB fades at 10 dB SNR, 60 to 170 at 25 dB, 17 to 40
// on flutter. Seeds 1-8 / 9-16: 20 dB fades a second 0.161 to 0.072 / 0.138 to 0.076, 30 dB
// every half second 0.947 to 0.944 / 0.971 to 0.958, flutter up to 2 Hz 0.077 / 0.063 to
// 0.066, 5-10 Hz 0.312 to 0.314 / 0.265 to 0.268, the grid and the fades at 25 dB SNR as they
// were. A crest's limit of 40: flutter up to 2 Hz 0.080 / 0.065, 5-10 Hz 0.319 / 0.276; of 25
// alike (20 dB a second 0.070 / 0.080); of 20: 20 dB a second 0.120; none: 20 dB a second at
// 25 dB SNR 0.002 to 0.034 (noise dots in the gaps). A swing of 0.6, which flutter (0.33 to
// 0.48) seldom reaches and fades (0.66 to 0.82) do: 20 dB a second only 0.102 (limit 40, the
// slots' flanks 10).
constexpr double kSlotFadingSwing = 0.45;
constexpr double kSlotFadingLongestDotS = 0.075;
constexpr double kSlotFadingCrestOverNoise = 30.0;
// Past a swing of kSlotDeepFadingSwing the slots decide more of each fade's bottom (see
// SlotDetector): 20 dB fades a second swing 0.66 to 0.82, flutter mostly less. Seeds 101-140
// of the 20 dB fades alone / flutter of 5-10 Hz, before the squelch told fading by the white
// noise: 0.082 / 0.298; 0.6 0.080 / 0.304, 0.55 0.079 / 0.308, none 0.080 / 0.306. There,
// without a clock from the edges, the dot learnt holds (see decideSlots): dots lost at the
// bottoms leave runs of dashes that took the marks' dot to three times the sender's for seconds
// (a tenth of the time on a tenth of the recordings). Seeds 1-8 / 9-16 / 101-140 of the 20 dB
// fades alone, against no hold and a swing of 0.65: 0.054 / 0.062 / 0.055 to 0.043 / 0.048 /
// 0.051; flutter 5-10 Hz 0.167 / 0.180 to 0.173 / 0.181, up to 2 Hz 0.052 / 0.053 to 0.052 /
// 0.051, 30 dB every half second at 10 dB SNR 0.942 / 0.964 to 0.951 / 0.967, the grid 0.0065
// / 0.0096 as it was. A swing of 0.65: 0.043 / 0.055 / 0.051; held on any fade the slots
// decide: 0.045 / 0.045 / 0.050 but flutter 5-10 Hz 0.222 / 0.186; held with a clock from the
// edges too: flutter 0.180 / 0.176. The swing alone at 0.55: 0.054 / 0.059 / 0.054.
// The hold also kept the edges' clock out, and with it the window a tenth longer (see
// AutoSpeed::kClockWindowStretch): the dot learnt is now only guarded (AutoSpeed::guardDot), so
// that the marks cannot take it to twice or half of it while the clock still may set it.
// Against the hold, seeds 1-8 / 9-16 0.043 / 0.049 to 0.045 / 0.059, but seeds 101-140 / 201-240
// of the family alone 0.051 / 0.056 to 0.046 / 0.048 (the 192 recordings of 1-16, 101-140 and
// 201-240 of the family alone, decoded by the program itself: 0.062 to 0.056); 30 dB every half
// second at 10 dB SNR 0.940 / 0.957 to 0.917 / 0.948, flutter 5-10 Hz 0.096 / 0.115 to 0.098 /
// 0.114, the grid and every other family as they were. Guarded at 1.3 or 1.5 times: alike; the
// clock kept out while guarded: 0.053 / 0.055 on 101-140 / 201-240; no guard: 0.054 on 101-140.
constexpr double kSlotDeepFadingSwing = 0.55;
// Held back, the squelch learns the swing of fast deep fades only once it calls them fading:
// before, the marks at the bottoms do not count, and the swing of those at the tops alone may
// stay under the fading test (0.19 to 0.3 on a fifth of the 20 dB fades a second at 10 dB SNR
// after the dry run, fading only 5 to 15 s into the signal). Where the dry run ends with a swing
// over kStartFadingSwing and over kStartSwingOverWhite times the white share and
// kStartSwingOverNoise times the noise share, or fading but with a swing under
// kSlotFadingSwing, and a mean crest under kStartCrestOverNoise noise means, the held signal
// is looked at again, fading throughout; unless the slots would then decide it as fading, a
// third look, as before, settles it. Steady signals mostly measure 0.2 and less, weak ones with a
// larger swing a larger noise share. Seeds 1-8 / 9-16 / 101-140 of the family alone, 20 dB
// fades a second: 0.052 / 0.064 / 0.073 to 0.054 / 0.062 / 0.055; flutter 5-10 Hz 0.177 /
// 0.183 to 0.167 / 0.180, up to 2 Hz 0.056 / 0.052 to 0.052 / 0.053, the grid 0.0065 / 0.0101
// to 0.0065 / 0.0096 (its weak senders in slow deep fades, settled twice). Without the third
// look (the state fading throughout kept): the grid 0.0066 / 0.0103.
// Slow Rayleigh flutter may swing little over the first seconds, its bottoms not counted: the
// held signal is looked at again, fading throughout, from a swing of kStartSwingOverNoise times
// the noise share, and where that look ends fading with a machine sender's clock (which the
// grid's hand-sent senders in slow deep fades seldom keep), a swing from kFlutterKeepSwingLeast
// to kFlutterKeepSwingMost and the coherence of a phase held over a dot, the fading is kept
// rather than settled by a third look. Such a recording copied its first ten seconds steady,
// its bottoms lost (0.34 on one of seeds 201-240). With the flutter bridge (see
// kFlutterBridgeSwingMost), flutter up to 2 Hz, seeds 1-8 / 9-16 / 101-130 of the family alone
// 0.042 / 0.041 / 0.042 to 0.042 / 0.041 / 0.041, 201-240 0.048 to 0.044; whole runs 0.050 /
// 0.045 to 0.047 / 0.045, every other family and the grid as they were. Against 1.8: 0.042 on
// 101-130 (the keep alone); with no least swing a pitch wobble of 50 Hz lost a letter (0.007 to
// 0.008 on seeds 1-8). One such recording still swung only 0.18 after the dry run (a crest 34
// noise means up, never called fading) and copied its first seconds steady (0.34 of seeds
// 201-240): from a swing of 0.17 rather than 0.2, flutter up to 2 Hz, seeds 201-240 of the
// family alone 0.046 to 0.044, 101-130 0.042 alike, 1-8 / 9-16 / 301-340 as they were; whole
// runs the grid 0.0065 / 0.0091 to 0.0064 / 0.0091, farnsworth-hand 0.009 to 0.005 on seeds
// 1-8, every other family as it was (snr-10dB 101-160, fade20/1s 101-140, flutter 5-10 Hz
// 101-130, hand 201-240 alike). 0.15: the same.
constexpr double kStartFadingSwing = 0.17;
constexpr double kStartSwingOverWhite = 4.0;
constexpr double kStartSwingOverNoise = 1.2;
constexpr double kStartCrestOverNoise = 45.0;
constexpr double kFlutterKeepSwingLeast = 0.3;
constexpr double kFlutterKeepSwingMost = 0.6;
// Fast fading whose marks clear of the noise swing as kClearFadesSwing asks, for
// kClearFadingLeastS on end: the fades, not the noise, shape the marks. The wide detector's edges,
// placed between a peak and a floor that follow within a tenth of a second, shorten every mark on a
// fade's flanks, a dash to under two dots, so that dots and dashes fall into one group and the dot
// came out 1.6 to 1.7 times the sender's (30 dB fades every half second at 25 dB SNR); the
// narrow detector, 0.8 of that dot long, then ran the dots of a letter together. The marks for
// the speed are then the wide envelope's cut at half of the largest level within the slicer's
// window around each sample (kWideSlicedOverFloor times the wide floor at least), which keeps a
// mark's length while the fade takes it up or down; a mark of less than kWideSlicedLeastClarity
// wide floors (the noise at a fade's bottom) is left out, and dips and marks shorter than
// kWideSlicedLeastS are the envelope's ripple. The narrow key would do as well once the dot is
// right, but its length follows the dot: from a dot three times too long (an estimate from a
// few dashes at the start) it ran whole letters together and held the dot there. The slicer's
// marks also keep the squelch open (kClearSquelchSwing). Mean crests over the noise: 60 to 170
// on those fades, 17 to 50 on flutter and fades at 10 dB SNR; swings 0.55 to 1.0 against 0.25
// to 0.55 on flutter; the grid's hand-sent slow fades with noise swing to 0.45 now and then.
// Measured with the counted crests over 60 noise means and a swing of 0.65 as the gate (the
// squelch's part, kClearSquelchSwing, with kClearFadingCrestOverNoise): seeds 1-8 / 9-16, those
// fades 0.072 / 0.114 to 0.014 / 0.057 (with the squelch's part), 20 dB fades a second at 25 dB SNR
// 0.002 / 0.003 to 0.002 / 0.000, every other family and the grid as they were; on another
// synthesiser's recordings fades 0.093 to 0.041, flutter of 5 Hz 0.090 to 0.091, of 10 Hz 0.126 to
// 0.122. A swing of 0.55: those fades 0.011 / 0.056, but flutter of 5 Hz on the other synthesiser
// 0.105 (its nulls chop the sliced marks); 0.45: flutter 5-10 Hz here 0.177 / 0.183 to 0.178 /
// 0.184; without the second's hold the grid 0.0101 to 0.0103 on seeds 9-16 (a 12 WPM hand sender in
// slow deep fades, its swing about the limit, lost a few of its wide marks); a crest limit of 70
// (swing 0.55): those fades 0.025 / 0.061; the wide slicer's half window at 0.2 dot rather than the
// narrow one's 0.35: 0.008 / 0.061. The sliced speed marks asked a little more of the crests: near
// 50 noise means (30 dB fades every half second at 21 dB SNR, 8000 Hz, 18 WPM) the gate came and
// went, and the marks of one letter's stretch, half sliced one way and half the other, set a dot
// that read a dozen words as runs of Ts (CER 0.10 before the sliced marks, 0.43 with them at 50,
// 0.03 at 60). The gate is now the swing and the mean crest of the marks clear of the noise (see
// kClearFadesSwing), which hold through the fades where the counted ones come and go, once a dot
// is known (the first sliced marks of a look at the held signal, cut with the default dot's
// window, set a dot twice the sender's and lost the first words at 50 dB SNR). Seeds 1-8 / 9-16
// / 101-140 of 30 dB fades every half second at 25 dB SNR, against a counted swing over 0.65
// and mean crest over 60 noise means: 0.011 / 0.022 / 0.031 to 0.010 / 0.012 / 0.018; at 21 and
// 19 dB (seeds 1-16) 0.088 / 0.299 to 0.073 / 0.265; 20 dB fades a second at 25 dB SNR (101-140)
// 0.009 to 0.001, flutter of 5-10 Hz (101-120) 0.096 to 0.095; on seeds 9-16 a letter more on
// one recording of each. That with the swing of the fading test, 0.6; past 0.65 the other
// synthesiser's flutter of 5 Hz stays as it was (0.077; 0.103 at 0.6, a high-SNR recording's
// dot set by spells of sliced marks), its fades 0.041 to 0.018, and here 0.010 / 0.021 / 0.018
// at 25 dB (201-240: 0.049 to 0.014), 0.069 / 0.268 at 21 and 19 dB. The counted crests at 40 and
// 30 noise means (swing 0.65): 19 dB 0.268 and 0.275; the clear crests at 30: 19 dB 0.283, 25 dB
// 0.025; at 50: 19 dB 0.295; a clear swing of 0.7: 19 dB 0.283, 25 dB 0.020.
constexpr double kClearFadingCrestOverNoise = 50.0;
constexpr double kClearSlicedSwing = 0.65;
constexpr double kClearFadingLeastS = 1.0;
// The squelch's swing is learnt from the marks that count, and until it calls the signal fading
// only marks near the last one count: the marks at the fades' bottoms are left out and the swing
// of those at the tops may stay under the test for many seconds (0.15 after the look at the held
// signal on a 30 dB fade every half second at 21 dB SNR, fading only 5 s into the output, whose
// first words then came out as Ts and Es). A second swing is learnt from every mark clear of the
// white noise (a run of the narrow envelope over kClearCrestOverNoise of its mean and over
// kClearCrestOverGaps of the gaps' mean, at least kClearCrestLeastDots long), counted or not;
// past kClearFadesSwing, with those marks' mean crest kClearFadesOverNoise noise means up, the
// signal fades. The gaps' share keeps a steady tone in the gaps out (a skimmer's channel beside
// a carrier 31 Hz away: its beats swung 0.5 against the marks' 0.05 and the copy was lost; the
// gaps' mean stands 50 to 80 noise means up there, 1 to 7 on the fades). Seeds 101-140 of the
// fades below with 2 or 3 gaps' means: 0.036 and 0.037; a crest 17 dB off the one before left
// out of the swing: 0.041. Of the time while conditioning, seeds
// 1-4 and 9-12 of every family, a swing over 0.6: fast fades at 17-25 dB SNR 0.4 to 1.0, flutter
// up to 0.28, the grid's slow deep fades up to 0.06, every steady family never (at most 0.33);
// the mean crests there 40 to 110 noise means on those fades, 14 to 40 on flutter and on fades at
// 10 dB SNR. Seeds 1-8 / 9-16 / 101-140 of 30 dB fades every half second at 25 dB SNR: 0.014 /
// 0.059 / 0.050 to 0.015 / 0.022 / 0.034 (with the sliced marks' limits below, 0.011 / 0.022 /
// 0.031); at 21 dB (seeds 1-16) 0.104 to 0.088; every other family and the grid as they were. A
// crest limit of 20 noise means: flutter of 5-10 Hz 0.096 to 0.102 on seeds 1-8.
constexpr double kClearCrestOverNoise = 8.0;
constexpr double kClearCrestLeastDots = 0.3;
constexpr double kClearFadesSwing = 0.6;
constexpr double kClearFadesOverNoise = 40.0;
constexpr double kClearCrestOverGaps = 1.5;
// While fading with the crests as far clear of the noise and a swing of kClearSquelchSwing, the
// narrow slicer's marks keep the squelch open (see processSample), the second's hold not asked:
// a word that starts at a fade's bottom no longer waits for the squelch to open on a mark well
// up the fade. Seeds 1-8 / 9-16, 30 dB fades every half second at 25 dB SNR 0.017 / 0.066 to
// 0.011 / 0.056 (sliced speed marks from a swing of 0.55), the rest as it was; with no swing
// asked, the grid's 12 WPM hand sender in slow deep fades lost a letter (the grid 0.0101 to
// 0.0103 on seeds 9-16).
constexpr double kClearSquelchSwing = 0.46;
constexpr double kWideSlicedOverFloor = 4.0;
// A sliced mark whose mean envelope stands less than kWideSlicedLeastClarity wide floors up is a
// mark near a fade's bottom, whose flanks the floor cuts: of the sliced marks on 30 dB fades
// every half second at 25 dB SNR (seeds 1-16), 141 of the 147 between a dot and a dash long
// (1.6 to 2.4 dots) came under 10 floors, and 6 of the 737 over it. A mark shorter than
// kWideSlicedLeastMarkS is a piece of one: at 34 dB SNR a dash split by a dip gave a piece of 13
// ms, and with it the dot ran to half the sender's (CER 0.17; 0.00 without it). Seeds 1-8 / 9-16
// / 101-140 of those fades against 6 floors and 8 ms: 0.015 / 0.022 / 0.034 to 0.010 / 0.022 /
// 0.031, the rest as it was. A third of the dot learnt instead held a dot three times the
// sender's there (20 dB fades a second at 25 dB SNR: 0.51 and 0.40 on two recordings).
constexpr double kWideSlicedLeastClarity = 10.0;
constexpr double kWideSlicedLeastS = 0.008;
constexpr double kWideSlicedLeastMarkS = 0.025;
// Once the slots have a clock (a machine sender), they go on down to kSlotKeepShare, and the
// lone dots are dropped as long: a signal at -6 dB hovers about 0.28, and a dot learnt nearer
// the sender's took a test's recording below it, a lone dot after its end kept. On seeds 1-8 /
// 9-16, against none: snr-8dB 0.028 / 0.019 to 0.029 / 0.014, the grid as it was; for every
// signal once fed (its weak jittered senders): the grid 0.0071 to 0.0083.
constexpr double kSlotKeepShare = 0.25;
// On such a signal a dot with a silence of kLoneDotGapDots either side (more than a letter
// gap, less than a word's) is noise: the stray dots before and after a signal at -10 dB. On
// seeds 1-8 / 9-16: snr-10dB 0.393 to 0.362 / 0.407 to 0.368, snr-8dB 0.047 to 0.045 / 0.037
// to 0.024, the grid 0.0094 to 0.0089 / 0.0105 to 0.0103 (5 dots: snr-10dB 0.377 / 0.372; 6
// dots: 0.379). A sender who stretches his letter gaps keeps his Es. So is a burst of marks
// and short gaps no longer than a dot may be (noise that crosses the slicer twice in a dot's
// time), and once the input has ended, the end of what is held counts as silence after it.
// At the input's end a weak signal's mark that starts within kCutOffDots of it is the noise cut
// off there (the narrow detector's sum of a last crest and the digital silence after it), never
// a whole element; and past the last block that the slot detector decided with its clock (the
// noise after the signal, where the slots find no signal around a block), a mark shorter than
// kEndMarkLeastDots is the noise's: the sender's elements come whole out of the slots, and the
// noise's crossings of the slicer short. Of snr-10dB, seeds 1-8 / 9-16 with every family, and
// 101-160 / 201-260 drawn with the snr- families alone: 0.029 / 0.031 / 0.0404 / 0.0395 to
// 0.029 / 0.025 / 0.0353 / 0.0336 (the cut alone 0.0401 on 101-160, the bursts as well
// 0.0391); snr-8dB 101-160 / 201-260 0.0056 / 0.0065 to 0.0043 / 0.0056, snr-12dB 0.220 /
// 0.286 to 0.212 / 0.284, the grid and every other family as they were. Of snr-10dB alone,
// 101-160 / 201-260: 0.0400 / 0.0346 to 0.0376 / 0.0314; with marks under 0.65 dot 0.0383 /
// 0.0325, under 0.9 dot alike; the short marks dropped in any undecided block with no signal
// around it, before the input's end too, 0.0375 / 0.0325.
constexpr double kCutOffDots = 1.0;
constexpr double kEndMarkLeastDots = 0.8;
constexpr double kLoneDotMostDots = 2.0;
constexpr double kLoneDotGapDots = 4.0;
constexpr double kLongestMarkS = 1.5;
constexpr double kLongestGapS = 3.0;  // a longer silence is a pause, not a word gap

// Pitch tracking: how far the tone may go from the pitch found at the start (the spectrum
// covers the baseband's +-1 kHz, flat to a few per cent within 400 Hz), or from a pitch given.
constexpr double kTrackSpanHz = 400.0;
constexpr double kGivenPitchSpanHz = 100.0;
// A wide-band level this many floors up is a tone the loop may learn from, heard by the narrow
// detector or not.
constexpr double kClearToneOverFloor = 4.0;
constexpr double kClearToneShare = 0.75;  // of the way from floor to peak: a mark's body
// Held back, a jump of the tone's pitch is found only once the spectrum's half second has lost
// it, 0.5 to 0.65 s after the jump: the marks since, cut at the pitch before it (a letter or
// two lost in every recording), are still in the lookahead, and are cut again at the new one
// from the mixed samples kept for it, this far back from the retune. On seeds 1-8 / 9-16 /
// 201-240 of each family alone: jump 0.032 / 0.033 / 0.029 to 0.004 / 0.003 / 0.004, jump-300
// 0.033 / 0.032 / 0.031 to 0.005 / 0.003 / 0.004, startoff 0.029 / 0.031 / 0.031 to 0.004 /
// 0.006 / 0.003, the grid as it was. Only a jump beyond the loop's band: a retune of 25 Hz at
// a signal's end, to its neighbour or the noise, made a letter after it (neighbour0dB 0.002 to
// 0.004, speedramp 0.002 to 0.003).
constexpr double kRetuneRepairS = 1.0;
constexpr double kRetuneRepairLeastHz = 50.0;
// A dot this much shorter than the sender's steady one (every dot learnt within
// kSteadyDotSwing of it for kCutSteadyS): he has sped up, and the narrow detector and the
// cleaner, made for the old dot, ran his first fast letters together (15 to 30 WPM: 599 as T99,
// MILANO as MTMTNO). Held back, the lookahead is cut again at the new dot, each mark replaced.
// On seeds 1-8 / 9-16 / 201-240 of each family alone: speedstep 0.027 / 0.025 / 0.024 to 0.013
// / 0.014 / 0.010, speedramp as it was, the grid and every other family as they were. Against
// the longest dot learnt in the last 1.5 s instead of a steady one: the grid 0.0091 to 0.0094
// on 9-16 (a noisy start's estimate that halves as it settles, cut at a slow fade's level).
constexpr double kCutFasterShare = 0.7;
constexpr double kSteadyDotSwing = 0.15;
constexpr double kCutSteadyS = 5.0;

constexpr std::int64_t kExactSumEvery = 1 << 16;
constexpr std::size_t kMixChunk = 4096;  // samples between two renormalisations of the phasor
// The most one read hands out, a divisor of kMixChunk. The gates chosen for a chunk and the
// speed the decoder takes up between windows run this far ahead of the output at most. Against
// 4096: fade20/1s 0.045 / 0.048 -> 0.032 / 0.030 (seeds 1-8 / 9-16), every other family within
// a letter or two; 2048 copied as 1024. It costs 15 M instructions in the 10-minute run (1.8 %).
constexpr std::size_t kHandOutChunk = 1024;
constexpr std::size_t kLanes = 8;  // baseband samples summed side by side in decimation

// Writes `level` n times from `out`: a baseband sample's few inputs, in a few word stores that
// may overlap, where a loop would become a call to memset (1.5 % of the automatic mode).
void fillLevel(std::uint8_t* out, std::size_t n, std::uint8_t level) {
    const std::uint64_t eight = 0x0101010101010101ull * level;
    if (n >= 8) {
        for (std::size_t i = 0; i + 8 < n; i += 8) {
            std::memcpy(out + i, &eight, 8);
        }
        std::memcpy(out + n - 8, &eight, 8);
    } else if (n >= 4) {
        std::memcpy(out, &eight, 4);
        std::memcpy(out + n - 4, &eight, 4);
    } else if (n > 0) {
        out[0] = level;
        out[n / 2] = level;
        out[n - 1] = level;
    }
}

double coefficient(double timeConstantS, double rateHz) {
    return 1.0 - std::exp(-1.0 / (timeConstantS * rateHz));
}

TrackerRates trackerRates(const TrackerTimes& t, double rateHz) {
    return {coefficient(t.peakAttackS, rateHz), coefficient(t.peakFollowS, rateHz),
            coefficient(t.peakDriftS, rateHz), coefficient(t.floorFallS, rateHz),
            coefficient(t.floorFollowS, rateHz)};
}

}  // namespace

ConditionedSource::ConditionedSource(SampleSource& inner, int rateHz, const AutoOptions& options)
    : inner_(inner),
      rateHz_(rateHz),
      options_(options),
      decimation_(std::max(1, static_cast<int>(std::lround(rateHz / kBasebandTargetHz)))),
      basebandRateHz_(static_cast<double>(rateHz) / decimation_),
      held_(static_cast<std::size_t>(std::max(1.0, std::round(options.acquireSeconds * rateHz)))),
      trimLeading_(options.holdBack),
      pitch_(rateHz),
      tracker_(basebandRateHz_),
      turnRe_(kMixChunk, 1.0f),
      turnIm_(kMixChunk, 0.0f),
      mixed_(2 * kMixChunk),
      baseband_(kMixChunk / static_cast<std::size_t>(decimation_) + 1),
      levels_(baseband_.size()),
      lookahead_(options.holdBack
                     ? static_cast<std::size_t>(std::lround(kLookaheadSeconds * basebandRateHz_))
                     : 0,
                 std::uint8_t{128}),
      wide_(basebandRateHz_),
      narrow_(static_cast<std::size_t>(std::ceil(kLongestDotS * kNarrowDots * basebandRateHz_))),
      slicer_(
          static_cast<std::size_t>(std::ceil(kLongestDotS * kSlicerHalfDots * basebandRateHz_))),
      flutter_(static_cast<std::size_t>(std::ceil(
          kLongestDotS * std::max(kFlutterCoherentDots, kFlutterPowerDots) * basebandRateHz_))),
      wideSlicer_(
          static_cast<std::size_t>(std::ceil(kLongestDotS * kSlicerHalfDots * basebandRateHz_))),
      cleaner_(static_cast<std::size_t>(std::ceil(kLongestDotS * kCleanDots * basebandRateHz_)),
               kKeyDownLevel, kKeyDownByte, 128),
      bridge_(static_cast<std::size_t>(std::ceil(kLongestDotS * kCleanDots * basebandRateHz_)),
              kBridgeLeastShare),
      fadingRatios_(std::bit_ceil(baseband_.size())),
      slots_(options.holdBack ? static_cast<std::size_t>(std::ceil(
                                    (kLookaheadSeconds + std::max(kSlotPastS, kSlotClockedPastS) +
                                     kSlotBlockS + 2 * kLongestDotS) *
                                    basebandRateHz_))
                              : 2),
      slotKeys_(static_cast<std::size_t>(std::lround(kSlotBlockS * basebandRateHz_))) {
    const double b = basebandRateHz_;
    narrow_.tracker.rates = trackerRates(kNarrowTimes, b);
    steadyFollow_ = narrow_.tracker.rates.peakFollow;
    bridgeFloorShareSquared_ = kBridgeFloorShare * kBridgeFloorShare;
    fadingFollow_ = steadyFollow_;
    narrow_.tracker.peakLeastOverFloor = kPeakLeastOverFloor;
    squelch_.gapRate = coefficient(kGapMeanS, b);
    squelch_.referenceDecay = coefficient(kReferenceDecayS, b);
    wide_.tracker.rates = trackerRates(kWideTimes, b);
    narrow_.setLength(kDefaultDotS * basebandRateHz_);
    slicer_.setHalfWidth(
        static_cast<std::size_t>(std::lround(kSlicerHalfDots * kDefaultDotS * basebandRateHz_)));
    noise_.setRate(kNoiseRate * kBasebandTargetHz / b);
    underDecay_ = 1.0 - coefficient(kIntoNoiseS, b);
    underWindow_ = 1.0 / (1.0 - underDecay_);
    setFlutterLengths(kDefaultDotS * basebandRateHz_);
    mixedHeld_.resize(lookahead_.size());
    if (options_.pitchHz > 0.0) {
        lock(options_.pitchHz);
    }
}

ConditionedSource::~ConditionedSource() = default;

std::optional<double> ConditionedSource::pitchHz() const {
    return locked_ ? std::optional<double>(pitchHz_ + tracker_.offsetHz()) : std::nullopt;
}

void ConditionedSource::setTrackingSpan() {
    tracker_.setMixer(pitchHz_);
    if (options_.pitchHz > 0.0) {
        const double span = options_.pitchLocked ? 0.0 : kGivenPitchSpanHz;
        tracker_.setSpan(options_.pitchHz - span - pitchHz_, options_.pitchHz + span - pitchHz_);
        return;
    }
    tracker_.setSpan(std::max(kPitchLowHz - pitchHz_, -kTrackSpanHz),
                     std::min(pitchSearchHighHz(rateHz_) - pitchHz_, kTrackSpanHz));
}

void ConditionedSource::lock(double pitchHz) {
    pitchHz_ = pitchHz;
    locked_ = true;
    const double radiansPerSample = -2.0 * std::numbers::pi * pitchHz / rateHz_;
    for (std::size_t k = 0; k < kMixChunk; ++k) {
        const std::complex<double> turn =
            std::polar(1.0, radiansPerSample * static_cast<double>(k));
        turnRe_[k] = static_cast<float>(turn.real());
        turnIm_[k] = static_cast<float>(turn.imag());
    }
    chunkTurn_ = std::polar(1.0, radiansPerSample * static_cast<double>(kMixChunk));
    setTrackingSpan();
}

void ConditionedSource::resetFilters() {
    oscillator_ = 1.0;
    sinceRenormalised_ = 0;
    wide_.clear();
    narrow_.clear();
    slicer_.clear();
    wideSlicer_.clear();
    clearFading_ = false;
    clearFadingFor_ = 0;
    slicedMark_ = 0;
    slicedMarkEnergy_ = 0.0;
    slicedDown_ = 0;
    slicedUp_ = 0;
    speed_.clearEdges();
    clockKey_ = false;
    clockGapFrom_ = -1;
    clockGapLeast_ = 0.0;
    flutterAt_ = -2;
    noise_.clear();
    slicedGap_ = -1;
    underRun_ = -1;
    underLong_ = 0.0;
    intoNoise_ = false;
    cleaner_.clear();
    slots_.clear();
    slotsFed_ = false;
    nextSlots_ = 0;
    sum_ = {};
    phase_ = 0;
    current_ = 128;
    std::fill(lookahead_.begin(), lookahead_.end(), std::uint8_t{128});
    std::fill(mixedHeld_.begin(), mixedHeld_.end(), std::complex<float>{});
    steadyFrom_ = 0;  // the slicer's positions start again; the dot learnt stays
    cutFaster_ = false;
    lookaheadAt_ = 0;
    outDown_ = false;
    outBlankLeft_ = 0;
    outUp_ = 0;
    tailLeft_ = 0;
    tailSet_ = false;
}

bool ConditionedSource::analyse() {
    const std::span<const std::uint8_t> held(held_.data(), heldCount_);
    if (!locked_) {
        pitch_.reset();
        pitch_.write(held);
        lastEstimate_ = pitch_.estimate();
        if (!lastEstimate_ || !lastEstimate_->tone()) {
            return false;
        }
        lock(lastEstimate_->pitchHz);
    }
    // A dry run over the held signal settles the trackers, the squelch and the speed.
    resetFilters();
    tracker_.reset();
    condition(held_.data(), nullptr, heldCount_);
    if (options_.holdBack && mayFadeFast()) {
        // Fast deep fades at a low SNR, perhaps: a second dry run, fading throughout, learns
        // their swing with the marks at the bottoms (see kStartFadingSwing).
        squelch_.fading = true;
        squelch_.holdFading = true;
        resetFilters();
        tracker_.restart();
        condition(held_.data(), nullptr, heldCount_);
        squelch_.holdFading = false;
        squelch_.fading = squelch_.swingFades();
        if (!slotsWouldFade() && !flutterKeepsFading()) {
            squelch_.fading = false;
            resetFilters();
            tracker_.restart();
            condition(held_.data(), nullptr, heldCount_);
        }
    }
    // A steady weak signal whose slots found no clock (the slots fed only once the noise share
    // rose, their search from a dot learnt short) is run dry once more, from the speed and the
    // noise share now learnt: the clock it ends with outlasts the reset, so that the first words
    // are decided by it too rather than by the marks of a dot a third of the sender's. Seeds 1-8 /
    // 9-16 / 101-160 of snr-10dB alone: snr-10dB 0.050 / 0.058 / 0.065 to 0.049 / 0.058 /
    // 0.062 (the one of 120 that still starts without a clock had learnt a quarter of the
    // sender's dot), snr-8dB 0.008 / 0.002 to 0.008 / 0.003, the grid 0.0065 / 0.0101 to
    // 0.0064 / 0.0099.
    if (!lookahead_.empty() && !squelch_.fading && squelch_.noiseShare > kSlotNoiseShare &&
        !slots_.clock()) {
        resetFilters();
        tracker_.restart();
        condition(held_.data(), nullptr, heldCount_);
    }
    // The held samples are conditioned again from their first one, tuned to the tone's start,
    // with the spacing of their gaps.
    speed_.settleSpacing();
    resetFilters();
    tracker_.restart();
    if (squelch_.noiseShare > kSlotNoiseShare) {
        squelch_.outOpen = false;
    }
    return true;
}

bool ConditionedSource::slotsWouldFade() const {
    const Squelch& q = squelch_;
    const double noiseSquared = noise_.sumMeanSquaredTimesLength() * narrow_.inverseLength;
    return q.fading && q.crestSwing > kSlotFadingSwing &&
           appliedDot_ < kSlotFadingLongestDotS * rateHz_ &&
           q.crestMean * q.crestMean <
               kSlotFadingCrestOverNoise * kSlotFadingCrestOverNoise * noiseSquared;
}

bool ConditionedSource::flutterKeepsFading() const {
    const Squelch& q = squelch_;
    return speed_.clocked() && q.fading && q.crestSwing > kFlutterKeepSwingLeast &&
           q.crestSwing < kFlutterKeepSwingMost && coherence_ >= kTurningCoherence;
}

bool ConditionedSource::mayFadeFast() const {
    const Squelch& q = squelch_;
    const double noiseSquared = noise_.sumMeanSquaredTimesLength() * narrow_.inverseLength;
    if (q.crestMean * q.crestMean >= kStartCrestOverNoise * kStartCrestOverNoise * noiseSquared) {
        return false;
    }
    if (q.fading) {
        return q.crestSwing < kSlotFadingSwing;
    }
    return q.crestSwing > kStartFadingSwing && q.crestSwing > kStartSwingOverWhite * q.whiteShare &&
           q.crestSwing > kStartSwingOverNoise * q.noiseShare;
}

std::size_t ConditionedSource::acquire(std::span<std::uint8_t> out) {
    const std::size_t capacity = held_.size();
    if (options_.holdBack) {
        for (;;) {
            while (heldCount_ < capacity && !innerEnded_) {
                const std::size_t want = std::min(capacity - heldCount_, kMaxBlockSamples);
                const std::size_t n = inner_.readBlock(std::span(held_.data() + heldCount_, want));
                if (n == 0) {
                    innerEnded_ = true;
                }
                heldCount_ += std::min(n, want);
            }
            if (heldCount_ == 0) {
                return 0;
            }
            if (analyse()) {
                streaming_ = true;
                replaying_ = true;
                replayAt_ = 0;
                return readBlock(out);
            }
            if (innerEnded_) {
                heldCount_ = 0;
                return 0;
            }
            // No tone: nothing is handed out for the older half, and the newer half is looked
            // at again with what follows, so a signal that starts late in it is not cut.
            const std::size_t keep = heldCount_ / 2;
            leftOut_ += heldCount_ - keep;
            std::copy_n(held_.begin() + static_cast<std::ptrdiff_t>(heldCount_ - keep), keep,
                        held_.begin());
            heldCount_ = keep;
        }
    }
    const std::size_t want = std::min(out.size(), capacity - heldCount_);
    const std::size_t n = std::min(inner_.readBlock(out.subspan(0, want)), want);
    if (n == 0) {
        return 0;
    }
    std::copy_n(out.begin(), n, held_.begin() + static_cast<std::ptrdiff_t>(heldCount_));
    std::fill_n(out.begin(), n, std::uint8_t{128});
    heldCount_ += n;
    if (heldCount_ == capacity) {
        // With a tone, the held samples follow at once, conditioned, as fast as the loop takes
        // them; the filters then go on from them into the live input.
        streaming_ = analyse();
        replaying_ = streaming_;
        replayAt_ = 0;
        if (!streaming_) {
            heldCount_ = 0;
        }
    }
    return n;
}

bool ConditionedSource::endInput() {
    innerEnded_ = true;
    if (!streaming_ && heldCount_ > 0) {
        streaming_ = analyse();
        replaying_ = streaming_;
        replayAt_ = 0;
        if (!streaming_) {
            heldCount_ = 0;
        }
    }
    return replaying_;
}

std::size_t ConditionedSource::untilChunkEnd(std::size_t n) const {
    return std::min(n, kHandOutChunk - sinceRenormalised_ % kHandOutChunk);
}

std::size_t ConditionedSource::readUntilChunkEnd(std::span<std::uint8_t> out) {
    const std::size_t want = untilChunkEnd(out.size());
    std::size_t n = 0;
    do {
        const std::size_t got = inner_.readBlock(out.subspan(n, want - n));
        if (got == 0) {
            break;
        }
        n += std::min(got, want - n);
    } while (options_.holdBack && n < want);
    return n;
}

std::size_t ConditionedSource::readBlock(std::span<std::uint8_t> out) {
    if (out.empty()) {
        return 0;
    }
    for (;;) {
        std::size_t written = 0;
        if (replaying_) {
            const std::size_t n = std::min(untilChunkEnd(out.size()), heldCount_ - replayAt_);
            written = condition(held_.data() + replayAt_, out.data(), n);
            replayAt_ += n;
            if (replayAt_ == heldCount_) {
                replaying_ = false;
                heldCount_ = 0;
            }
        } else if (innerEnded_) {
            // Live, what is still inside the slicer and the cleaner at the end stays there.
            if (!streaming_ || lookahead_.empty()) {
                return 0;
            }
            if (!tailSet_) {
                tailLeft_ = lagSamples();
                tailSet_ = true;
                inputEnd_ = slicer_.position();
            }
            if (tailLeft_ == 0) {
                return 0;
            }
            // Silence after the end hands out the levels still held for the lookahead.
            const auto n = static_cast<std::size_t>(
                std::min<std::uint64_t>(untilChunkEnd(out.size()), tailLeft_));
            std::fill_n(out.begin(), n, std::uint8_t{128});
            tailLeft_ -= n;
            written = condition(out.data(), out.data(), n);
        } else if (!streaming_) {
            return acquire(out);
        } else {
            const std::size_t n = readUntilChunkEnd(out);
            if (n == 0) {
                if (lookahead_.empty()) {
                    return 0;  // live, a read may come up empty and the next one not
                }
                innerEnded_ = true;  // held back, an empty read is the end of the input
                continue;
            }
            written = condition(out.data(), out.data(), n);
        }
        if (written > 0) {
            return written;
        }
    }
}

KELDORA_VECTOR_CLONES
void ConditionedSource::mixDown(const std::uint8_t* in, std::size_t n) {
    const float scale = 1.0f / (128.0f * static_cast<float>(decimation_));
    const auto oscillatorRe = static_cast<float>(oscillator_.real());
    const auto oscillatorIm = static_cast<float>(oscillator_.imag());
    const float* turnRe = turnRe_.data() + sinceRenormalised_;
    const float* turnIm = turnIm_.data() + sinceRenormalised_;
    float* mixed = mixed_.data();
    for (std::size_t i = 0; i < n; ++i) {
        const float x = static_cast<float>(in[i] - 128) * scale;
        mixed[2 * i] = x * (oscillatorRe * turnRe[i] - oscillatorIm * turnIm[i]);
        mixed[2 * i + 1] = x * (oscillatorRe * turnIm[i] + oscillatorIm * turnRe[i]);
    }
    sinceRenormalised_ += n;
    if (sinceRenormalised_ == kMixChunk) {
        // The next chunk's phasor, set back on the unit circle, wherever the blocks begin.
        oscillator_ *= chunkTurn_;
        oscillator_ /= std::abs(oscillator_);
        sinceRenormalised_ = 0;
    }
}

std::size_t ConditionedSource::condition(const std::uint8_t* in, std::uint8_t* out, std::size_t n) {
    std::uint8_t* const first = out;
    while (n > 0) {
        const std::size_t chunk = std::min(n, kMixChunk - sinceRenormalised_);
        const auto phase = static_cast<std::size_t>(phase_);
        mixDown(in, chunk);
        processBaseband(decimate(chunk));
        if (out != nullptr) {
            out = handOut(out, chunk, phase);
        }
        in += chunk;
        n -= chunk;
    }
    return out == nullptr ? 0 : static_cast<std::size_t>(out - first);
}

namespace {

// A complex sample's real and imaginary parts in the two lanes of one vector.
using Pair = float __attribute__((vector_size(2 * sizeof(float))));
using Quad = float __attribute__((vector_size(4 * sizeof(float))));  // two of them

Pair loadPair(const float* at) {
    Pair p;
    std::memcpy(&p, at, sizeof p);
    return p;
}

}  // namespace

KELDORA_VECTOR_CLONES
std::size_t ConditionedSource::decimate(std::size_t n) {
    const auto decimation = static_cast<std::size_t>(decimation_);
    const float* mixed = mixed_.data();
    Pair sum{sum_.real(), sum_.imag()};
    auto phase = static_cast<std::size_t>(phase_);
    std::size_t completed = 0;
    std::size_t i = 0;
    // The rest of a baseband sample that the last chunk began.
    if (phase > 0) {
        const std::size_t take = std::min(n, decimation - phase);
        for (; i < take; ++i) {
            sum += loadPair(mixed + 2 * i);
        }
        phase += take;
        if (phase < decimation) {
            sum_ = {sum[0], sum[1]};
            phase_ = static_cast<int>(phase);
            return 0;
        }
        baseband_[completed++] = {sum[0], sum[1]};
    }
    // Whole baseband samples, kLanes at a time: each is summed from its first input to its last
    // as one alone would be, bit for bit, but the lanes' additions do not wait on each other, so
    // the sums run at the adder's throughput rather than its latency.
    // Two lanes share a vector, each lane's pair in one half: eight lanes in four vectors took
    // 15 % fewer instructions than four lanes of a pair each.
    for (; i + kLanes * decimation <= n; i += kLanes * decimation) {
        std::array<Quad, kLanes / 2> lanes{};
        for (std::size_t j = 0; j < decimation; ++j) {
            for (std::size_t lane = 0; lane < kLanes / 2; ++lane) {
                const Pair low = loadPair(mixed + 2 * (i + 2 * lane * decimation + j));
                const Pair high = loadPair(mixed + 2 * (i + (2 * lane + 1) * decimation + j));
                lanes[lane] += __builtin_shufflevector(low, high, 0, 1, 2, 3);
            }
        }
        for (const Quad& two : lanes) {
            baseband_[completed++] = {two[0], two[1]};
            baseband_[completed++] = {two[2], two[3]};
        }
    }
    // Whole ones left, one at a time, and the start of the next.
    sum = Pair{};
    phase = 0;
    for (; i < n; ++i) {
        sum += loadPair(mixed + 2 * i);
        if (++phase == decimation) {
            baseband_[completed++] = {sum[0], sum[1]};
            sum = Pair{};
            phase = 0;
        }
    }
    sum_ = {sum[0], sum[1]};
    phase_ = static_cast<int>(phase);
    return completed;
}

std::uint8_t* ConditionedSource::handOut(std::uint8_t* out, std::size_t n, std::size_t phase) {
    const auto decimation = static_cast<std::size_t>(decimation_);
    const std::uint8_t* level = levels_.data();
    std::uint8_t current = current_;
    std::size_t i = 0;
    while (i < n) {
        if (!trimLeading_ && phase == 0) {
            // Whole baseband samples, once the first mark is out.
            for (; i + decimation <= n; i += decimation) {
                fillLevel(out, decimation, current);
                out += decimation;
                current = *level++;
            }
            if (i == n) {
                break;
            }
        }
        // Each input of a baseband sample hands out the level of the one before it.
        const std::size_t take = std::min(n - i, decimation - phase);
        // Up to the first mark nothing is handed out, so the first window holds a mark.
        trimLeading_ = trimLeading_ && current < 128 + kKeyDownMagnitude / 2;
        if (trimLeading_) {
            leftOut_ += take;
        } else {
            fillLevel(out, take, current);
            out += take;
        }
        i += take;
        phase += take;
        if (phase == decimation) {
            current = *level++;
            phase = 0;
        }
    }
    current_ = current;
    return out;
}

KELDORA_VECTOR_CLONES
void ConditionedSource::processBaseband(std::size_t count) {
    // A weak signal's samples go to the slot detector as well, chosen for the whole chunk, so
    // that a strong one costs nothing more. At any speed: the slot clock is searched from the
    // dot learnt up to half as long again, where a weak signal's noise puts the dot short of
    // the wide hold's least.
    // Fast fading, held back: the bottoms of the fades are decided by slots as well.
    slotsFading_ = slotsWouldFade();
    slotsDeepFading_ = slotsFading_ && squelch_.crestSwing > kSlotDeepFadingSwing;
    if (appliedClocked_) {
        // Slow flutter's deep short nulls between strong shoulders are bridged as well (see
        // kFlutterBridgeSwingMost).
        const bool slowFlutter = squelch_.fading && coherence_ >= kTurningCoherence &&
                                 squelch_.crestSwing <= kFlutterBridgeSwingMost &&
                                 squelch_.whiteShare < kFlutterBridgeWhiteMost;
        if (slowFlutter != flutterBridge_) {
            flutterBridge_ = slowFlutter;
            constexpr double kDeep = kFlutterDeepFloorShare / kClockBridgeFloorShare;
            constexpr double kShoulder = kFlutterShoulderShare / kClockBridgeFloorShare;
            bridge_.setDeep(slowFlutter ? kDeep * kDeep : 1.0,
                            slowFlutter ? kShoulder * kShoulder : 0.0);
        }
    } else if (flutterBridge_) {
        flutterBridge_ = false;
        bridge_.setDeep(1.0, 0.0);
    }
    const double whiteSquared = noise_.sumMeanSquaredTimesLength() * narrow_.inverseLength;
    squelch_.clearNoise = std::sqrt(whiteSquared);
    squelch_.clearFrom = whiteSquared > 0.0 ? std::max(kClearCrestOverNoise * squelch_.clearNoise,
                                                       kClearCrestOverGaps * squelch_.gapMean)
                                            : std::numeric_limits<double>::infinity();
    squelch_.clearLeast = std::lround(kClearCrestLeastDots * narrow_.dotBaseband());
    const bool wasClearFading = clearFading_;
    const bool crestsClear = squelch_.fading && squelch_.crestMean * squelch_.crestMean >
                                                    kClearFadingCrestOverNoise *
                                                        kClearFadingCrestOverNoise * whiteSquared;
    // The sliced speed marks: the marks clear of the noise swing as the fades do, a dot known.
    const bool clear = squelch_.fading && appliedDot_ > 0.0 && squelch_.clearFades() &&
                       squelch_.clearSwing > kClearSlicedSwing;
    clearOfNoise_ = clear || (crestsClear && squelch_.crestSwing > kClearSquelchSwing);
    clearFadingFor_ = clear ? clearFadingFor_ + static_cast<std::int64_t>(count) : 0;
    clearFading_ = clearFadingFor_ > std::lround(kClearFadingLeastS * basebandRateHz_);
    if (wasClearFading && !clearFading_) {
        // The wide slicer starts afresh when the fading comes back.
        wideSlicer_.clear();
        slicedMark_ = 0;
        slicedMarkEnergy_ = 0.0;
        slicedDown_ = 0;
        slicedUp_ = 0;
    }
    if (!lookahead_.empty() &&
        squelch_.noiseShare > (slotsFed_ && slots_.clock()
                                   ? kSlotKeepShare
                                   : std::max(kWeakNoiseShare, kSlotNoiseShare))) {
        squelch_.outQuietMost = std::max(std::lround(kWeakOutQuietDots * narrow_.dotBaseband()),
                                         std::lround(kWeakOutQuietS * basebandRateHz_));
        for (std::size_t i = 0; i < count; ++i) {
            levels_[i] = cleaner_.add(processSample<true>(baseband_[i]));
            feedSlots(baseband_[i]);
        }
    } else {
        squelch_.outOpen = true;
        squelch_.outQuiet = 0;
        if (!lookahead_.empty() && slotsFading_) {
            // The slots go on, and decideSlots holds the dot or gives it back by their clock.
            for (std::size_t i = 0; i < count; ++i) {
                levels_[i] = cleaner_.add(processSample<false>(baseband_[i]));
                feedSlots(baseband_[i]);
            }
        } else {
            slotsFed_ = false;
            if (speed_.dotHeld()) [[unlikely]] {
                speed_.holdDot(std::nullopt);
            }
            speed_.guardDot(std::nullopt);
            for (std::size_t i = 0; i < count; ++i) {
                levels_[i] = cleaner_.add(processSample<false>(baseband_[i]));
            }
        }
    }
    if (fadedInBlock_) {
        fillDips(count);
    }
    // The new levels go into the lookahead's ring and the oldest come out in their place, a
    // stretch of the ring at a time (a sample at a time in the loop above, it took 8
    // instructions a sample).
    const std::size_t size = lookahead_.size();
    for (std::size_t done = 0; done < count && size > 0;) {
        const std::size_t n = std::min(count - done, size - lookaheadAt_);
        const auto first = levels_.begin() + static_cast<std::ptrdiff_t>(done);
        std::swap_ranges(first, first + static_cast<std::ptrdiff_t>(n),
                         lookahead_.begin() + static_cast<std::ptrdiff_t>(lookaheadAt_));
        if (!mixedHeld_.empty()) {
            std::copy_n(baseband_.begin() + static_cast<std::ptrdiff_t>(done), n,
                        mixedHeld_.begin() + static_cast<std::ptrdiff_t>(lookaheadAt_));
        }
        lookaheadAt_ = lookaheadAt_ + n == size ? 0 : lookaheadAt_ + n;
        done += n;
    }
    if (tracker_.retunes() != repairedRetunes_) [[unlikely]] {
        repairedRetunes_ = tracker_.retunes();
        repairRetune();
    }
    if (cutFaster_) [[unlikely]] {
        cutFaster_ = false;
        if (mayCutAgain()) {
            cutAgain(0, lookahead_.size(), true);
        }
    }
    if (slotsFed_ && size > 0) {
        decideSlots();
    }
    if (size > 0 && (slotsFed_ || squelch_.noiseShare > kSlotNoiseShare) &&
        !speed_.suggestedSpacing()) {
        if (tailSet_) {
            dropCutOff();
        }
        dropLoneDots(count);
    } else {
        outDown_ = false;
        outBlankLeft_ = 0;
        outUp_ = 0;
    }
}

void ConditionedSource::dropCutOff() {
    // The ring holds the key of the slicer's last `size` positions (and of the slot detector's),
    // the oldest at lookaheadAt_; the key of a sample comes keyDelay positions after it.
    const std::size_t size = lookahead_.size();
    const auto keyDelay = static_cast<std::int64_t>(cleaner_.delay() + slicer_.halfWidth()) +
                          static_cast<std::int64_t>(narrow_.length / 2);
    const double dot = narrow_.dotBaseband();
    const std::int64_t cut = inputEnd_ + keyDelay - static_cast<std::int64_t>(kCutOffDots * dot) -
                             (slicer_.position() - static_cast<std::int64_t>(size));
    // Past the last block the slot detector decided, with its clock, a mark shorter than an
    // element is the noise's.
    const std::int64_t undecided =
        slotsFed_ && slots_.clock()
            ? slotsDecidedTo_ - (slots_.position() - static_cast<std::int64_t>(size))
            : static_cast<std::int64_t>(size);
    const auto shortest = static_cast<std::int64_t>(kEndMarkLeastDots * dot);
    const auto at = [&](std::int64_t k) -> std::uint8_t& {
        return lookahead_[(lookaheadAt_ + static_cast<std::size_t>(k)) % size];
    };
    const auto total = static_cast<std::int64_t>(size);
    std::int64_t k = std::clamp<std::int64_t>(std::min(cut, undecided), 0, total);
    while (k < total && at(k) >= kKeyDownLevel) {
        ++k;  // a mark in progress where the look begins is left whole
    }
    while (k < total) {
        if (at(k) < kKeyDownLevel) {
            ++k;
            continue;
        }
        std::int64_t end = k;
        while (end < total && at(end) >= kKeyDownLevel) {
            ++end;
        }
        if (k >= cut || (k >= undecided && end < total && end - k < shortest)) {
            for (std::int64_t j = k; j < end; ++j) {
                at(j) = 128;
            }
        }
        k = end;
    }
}

bool ConditionedSource::mayCutAgain() const {
    // Only a steady signal clear of the noise, whose key is the narrow envelope over its
    // midpoint: the weak and the fading paths decide theirs in the lookahead otherwise.
    const PeakFloorTracker& t = narrow_.tracker;
    return !mixedHeld_.empty() && !squelch_.fading && !slotsFed_ &&
           squelch_.noiseShare <= kWeakNoiseShare && t.peak > t.floor;
}

void ConditionedSource::repairRetune() {
    if (tracker_.retuneStepHz() < kRetuneRepairLeastHz || !mayCutAgain()) {
        return;
    }
    const std::size_t since = tracker_.samplesSinceRetune();
    cutAgain(since, since + static_cast<std::size_t>(std::lround(kRetuneRepairS * basebandRateHz_)),
             false);
}

void ConditionedSource::cutAgain(std::size_t newest, std::size_t oldest, bool replace) {
    // Samples by age, 0 the newest: the mixed one of age j is in mixedHeld_ where the level of
    // age j went into the ring; its own level, which comes `delay` later, `delay` slots on.
    const std::size_t size = lookahead_.size();
    const std::size_t delay = cleaner_.delay() + slicer_.halfWidth();
    const std::size_t length = narrow_.length;
    const auto slotOf = [&](std::size_t age) { return (lookaheadAt_ + size - 1 - age) % size; };
    newest = std::max(newest, delay);
    oldest = std::min(oldest, size - length);
    if (oldest <= newest) {
        return;
    }
    // The narrow detector's moving sum again, at the correction now applied, from the oldest.
    const double turn = tracker_.appliedRadians();
    const std::complex<double> step = std::polar(1.0, -turn);
    std::complex<double> phasor{1.0, 0.0};
    std::complex<double> sum{};
    const double midpoint = narrow_.tracker.midpoint() * static_cast<double>(length);
    const auto corrected = [&](std::size_t age) {
        const std::complex<float> z = mixedHeld_[slotOf(age)];
        return std::complex<double>(z.real(), z.imag());
    };
    // The phasor turns from the oldest sample summed; a sample leaving the sum, `length` - 1
    // samples older than the one coming in, was turned by the phasor less as many steps.
    const std::complex<double> leave = std::polar(1.0, turn * static_cast<double>(length - 1));
    for (std::size_t age = oldest + length - 1; age > oldest; --age) {
        sum += corrected(age) * phasor;
        phasor *= step;
    }
    for (std::size_t age = oldest + 1; age-- > newest;) {
        sum += corrected(age) * phasor;
        const bool down = std::abs(sum) > midpoint;
        if (down || replace) {
            lookahead_[slotOf(age - delay)] = down ? kKeyDownByte : std::uint8_t{128};
        }
        sum -= corrected(age + length - 1) * phasor * leave;
        phasor *= step;
    }
}

void ConditionedSource::dropLoneDots(std::size_t count) {
    const double dot = narrow_.dotBaseband();
    const auto longest = static_cast<std::int64_t>(kLoneDotMostDots * dot);
    const auto silence = static_cast<std::int64_t>(kLoneDotGapDots * dot);
    const std::size_t size = lookahead_.size();
    // The levels after levels_[i] in order: the rest of the block, then the ring from its
    // oldest.
    const auto ahead = [&](std::size_t i, std::size_t k) {
        const std::size_t j = i + k;
        return j < count ? levels_[j] : lookahead_[(lookaheadAt_ + (j - count)) % size];
    };
    for (std::size_t i = 0; i < count; ++i) {
        const bool down = levels_[i] >= kKeyDownLevel;
        if (down && !outDown_ && outUp_ >= silence) {
            // The burst that starts here: marks and the gaps shorter than a silence between
            // them, no further than it may go and be a dot, then the silence after it. Once the
            // input has ended, what the ring does not hold is the end's silence.
            const std::size_t reach = size + count - i;
            std::size_t k = 0;
            std::size_t burst = 0;
            std::int64_t quiet = 0;
            while (k < reach && static_cast<std::int64_t>(burst) <= longest && quiet < silence) {
                if (ahead(i, k) >= kKeyDownLevel) {
                    burst = k + 1;
                    quiet = 0;
                } else {
                    ++quiet;
                }
                ++k;
            }
            if (static_cast<std::int64_t>(burst) <= longest &&
                (quiet >= silence || (tailSet_ && k == reach))) {
                outBlankLeft_ = static_cast<std::int64_t>(burst);
            }
        }
        outUp_ = down ? 0 : outUp_ + 1;
        outDown_ = down;
        if (outBlankLeft_ > 0) {
            --outBlankLeft_;
            levels_[i] = 128;
        }
    }
}

void ConditionedSource::fillDips(std::size_t count) {
    fadedInBlock_ = false;
    const std::size_t size = lookahead_.size();
    if (size == 0) {
        return;  // live: nothing is held back to fill
    }
    const std::int64_t first = slicer_.position() - static_cast<std::int64_t>(count);
    for (std::size_t i = 0; i < count; ++i) {
        // The block's samples by the slicer's position: those sliced while fading have a ratio.
        const std::int64_t position = first + static_cast<std::int64_t>(i);
        const std::size_t slot = static_cast<std::size_t>(position) & (fadingRatios_.size() - 1);
        if (fadingRatios_[slot].position != position) {
            continue;
        }
        // A sample the bridge did not see since its last one (a steady stretch) breaks the key.
        if (position != bridgedAt_ + 1) {
            bridge_.restart();
        }
        bridgedAt_ = position;
        const GapBridge::Fill fill =
            bridge_.add(levels_[i] >= kKeyDownLevel, fadingRatios_[slot].overFloor);
        // Sample i - k is levels_[i - k] in this block, or before it in the ring, whose oldest
        // `count` go out with this block.
        if (fill.length == 0 || fill.back + fill.length > i + size - count) {
            continue;
        }
        for (std::size_t k = fill.back + 1; k <= fill.back + fill.length; ++k) {
            if (k <= i) {
                levels_[i - k] = kKeyDownByte;
            } else {
                lookahead_[(lookaheadAt_ + size - (k - i)) % size] = kKeyDownByte;
            }
        }
    }
}

ConditionedSource::WideDetector::WideDetector(double basebandRateHz)
    : band(4, static_cast<float>(kWideCutoffHz / basebandRateHz)),
      smooth(2, static_cast<float>(kWideSmoothHz / basebandRateHz)),
      longestMark(static_cast<std::int64_t>(kLongestMarkS * basebandRateHz)),
      longestGap(static_cast<std::int64_t>(kLongestGapS * basebandRateHz)) {}

void ConditionedSource::WideDetector::clear() {
    band.reset();
    smooth.reset();
    keyDown = false;
    rawDown = false;
    heldCount = 0;
    rawLength = 0;
    rawEnergy = 0.0;
    rawEnded = {};
    markLength = 0;
    markEnergy = 0.0;
    clearTone = false;
}

// The three steps of a baseband sample below are inlined into processSample: called, each made
// it spill and reload the detectors' live values around the call (cachegrind: 7 % fewer
// instructions in the automatic mode inlined).
[[gnu::always_inline]] inline std::optional<ConditionedSource::EndedMark>
ConditionedSource::WideDetector::add(double e, bool squelchOpen) {
    tracker.track(e);
    const double range = tracker.peak - tracker.floor;
    clearTone = e > tracker.floor + kClearToneShare * range &&
                tracker.peak > kClearToneOverFloor * tracker.floor;
    // The raw key, with hysteresis between the shares, and then held: it turns only after
    // `hold` samples more on the new side than on the old, so that noise that crosses the
    // edges for a moment neither splits a mark nor makes one. Both edges come about `hold` late,
    // so a clean mark keeps its length.
    rawDown = rawDown ? e >= tracker.floor + kMarkOffShare * range
                      : e > tracker.floor + kMarkOnShare * range;
    heldCount = rawDown ? std::min(heldCount + 1, hold) : std::max<std::int64_t>(heldCount - 1, 0);
    if (rawDown) {
        ++rawLength;
        rawEnergy += e;
    } else if (rawLength > 0) {
        if (squelchOpen && rawLength < longestMark) {
            const double mean = rawEnergy / static_cast<double>(rawLength);
            rawEnded = {rawLength, mean / std::max(tracker.floor, kFloorLeast)};
        }
        rawLength = 0;
        rawEnergy = 0.0;
    }
    if (!keyDown) {
        if (squelchOpen && heldCount >= hold && rawDown) {
            keyDown = true;
            markLength = 0;
            markEnergy = 0.0;
        }
        return std::nullopt;
    }
    ++markLength;
    markEnergy += e;
    if (heldCount <= 0 && !rawDown) {
        keyDown = false;
        if (squelchOpen && markLength < longestMark) {
            const double mean = markEnergy / static_cast<double>(markLength);
            return EndedMark{markLength, mean / std::max(tracker.floor, kFloorLeast)};
        }
    }
    return std::nullopt;
}

void ConditionedSource::NarrowDetector::clear() {
    std::fill(ring.begin(), ring.end(), std::complex<double>{});
    sum = {};
    at = 0;
}

void ConditionedSource::NarrowDetector::setLength(double dotBaseband) {
    const std::size_t capacity = ring.size();
    length = std::clamp<std::size_t>(
        static_cast<std::size_t>(std::lround(kNarrowDots * dotBaseband)), 1, capacity);
    inverseLength = 1.0 / static_cast<double>(length);
    dot = static_cast<double>(length) / kNarrowDots;
    sum = {};
    for (std::size_t j = 1; j <= length; ++j) {
        sum += ring[(at + capacity - j) % capacity];
    }
    sinceExact = 0;
}

[[gnu::always_inline]] inline std::complex<double> ConditionedSource::NarrowDetector::add(
    std::complex<double> z) {
    const std::size_t capacity = ring.size();
    sum += z - ring[at >= length ? at - length : at + capacity - length];
    ring[at] = z;
    at = at + 1 == capacity ? 0 : at + 1;
    // The running sum drifts by rounding: it is summed afresh now and then.
    if (++sinceExact >= kExactSumEvery) {
        setLength(dotBaseband());
    }
    return sum;
}

// A mark that counted has ended: its crest against the one before, and the reference. Called
// once a mark, out of the sample loop (inlined, it cost the loop registers on every sample).
[[gnu::noinline]] void ConditionedSource::Squelch::countMark(double noiseSquared) {
    if (lastCrest > 0.0 && gapSeen >= kSettledGapMean) {
        crestSwing +=
            (std::min(std::abs(std::log(crest / lastCrest)), kLargestSwing) - crestSwing) *
            kCrestSwingStep;
        noiseShare += (gapMean / crest - noiseShare) * kCrestSwingStep;
        crestMean = crestMean == 0.0 ? crest : crestMean + (crest - crestMean) * kCrestSwingStep;
        whiteShare += (std::sqrt(noiseSquared) / crest - whiteShare) * kCrestSwingStep;
        fading = holdFading || swingFades();
    }
    lastCrest = crest;
    const double step = fading ? kFadingReferenceStep : kReferenceStep;
    markReference = markReference == 0.0 ? crest : markReference + (crest - markReference) * step;
    quiet = 0;
}

// A run clear of the noise has ended: out of the sample loop, as countMark.
[[gnu::noinline]] void ConditionedSource::Squelch::countClearCrest() {
    if (clearLength >= clearLeast) {
        if (clearLastCrest > 0.0) {
            clearSwing +=
                (std::min(std::abs(std::log(clearCrest / clearLastCrest)), kLargestSwing) -
                 clearSwing) *
                kCrestSwingStep;
        }
        clearCrestMean = clearCrestMean == 0.0
                             ? clearCrest
                             : clearCrestMean + (clearCrest - clearCrestMean) * kCrestSwingStep;
        clearLastCrest = clearCrest;
        fading = fading || clearFades();
    }
    clearCrest = 0.0;
    clearLength = 0;
}

bool ConditionedSource::Squelch::clearFades() const {
    return clearSwing > kClearFadesSwing && clearCrestMean > kClearFadesOverNoise * clearNoise;
}

bool ConditionedSource::Squelch::swingFades() const {
    // The marks clear of the noise swing, counted or not (see kClearFadesSwing).
    if (clearFades()) {
        return true;
    }
    // Once fading, the fade's own low crests raise the mean ratio of the gaps to them, and with
    // it the swing needed: it is then measured against the mean crest instead.
    const double noiseOfSwing = fading ? gapMean / crestMean : noiseShare;
    // Or the swing stands well clear of what the white noise alone gives (which no fade moves,
    // unlike the gaps' mean, which the nulls fill).
    return crestSwing > std::max(kFadingSwing, kFadingSwingOverNoise * noiseOfSwing) ||
           (crestSwing > std::max(kFadingWhiteSwing, kFadingSwingOverWhite * whiteShare) &&
            crestSwing > kFadingWhiteOverNoise * noiseOfSwing);
}

[[gnu::always_inline]] inline void ConditionedSource::Squelch::update(
    double envelope, double midpoint, const NarrowDetector& narrow, const WhiteNoiseLevel& noise) {
    const double dotBaseband = narrow.dotBaseband();
    const double share = fading ? kFadingShareOfRecent : kMarkShareOfRecent;
    const double countsFrom = std::max(
        share * markReference,
        (open ? kCountOverNoise
              : (markReference > 0.0 && static_cast<double>(quiet) < kReopenDots * dotBaseband
                     ? kReopenOverNoise
                     : kOpenOverNoise)) *
            gapMean);
    if (envelope > midpoint) {
        crest = std::max(crest, envelope);
        if (envelope >= countsFrom && !markCounts) {
            markCounts = true;
            open = true;
        }
    } else {
        gapMean += (envelope - gapMean) * gapRate;
        gapSeen = std::min(gapSeen + gapRate, kSettledGapMean);
        if (crest > 0.0) {
            if (markCounts) {
                countMark(noise.sumMeanSquaredTimesLength() * narrow.inverseLength);
            }
            crest = 0.0;
            markCounts = false;
        }
    }
    if (envelope > clearFrom) {
        clearCrest = std::max(clearCrest, envelope);
        ++clearLength;
    } else if (clearCrest > 0.0 && envelope < 0.5 * clearFrom) [[unlikely]] {
        countClearCrest();
    }
    if (!markCounts) {
        if (++quiet > static_cast<std::int64_t>(kQuietDots * dotBaseband)) {
            open = false;
            markReference -= markReference * referenceDecay;
            lastCrest = 0.0;  // the next mark is compared with none from before the silence
        }
    }
}

// Inlined into processSample, as update() is.
[[gnu::always_inline]] inline void ConditionedSource::Squelch::updateOutput(double envelope,
                                                                            double midpoint) {
    if (markCounts && envelope > midpoint && envelope >= kWeakOutOverNoise * gapMean) {
        outOpen = true;
        outQuiet = 0;
    } else if (++outQuiet > outQuietMost) {
        outOpen = false;
    }
}

std::uint8_t ConditionedSource::outputLevel(double envelope, double midpoint, bool closed) const {
    // Only marks that count reach the output, so noise after the signal's end makes nothing
    // while the trackers drift. Below the midpoint (edges and gaps) the mapped level stays under
    // the slicer by itself.
    const PeakFloorTracker& t = narrow_.tracker;
    if (squelch_.open && !closed && t.peak > t.floor &&
        (squelch_.markCounts || envelope <= midpoint)) {
        const double m = std::clamp(kKeyDownMagnitude * (envelope - t.floor) / (t.peak - t.floor),
                                    0.0, 2.0 * kKeyDownMagnitude);
        // Rounded half away from zero, as lround does, without its library call: m is not
        // negative, so its fraction beside its whole part is exact.
        const auto whole = static_cast<int>(m);
        const int rounded = whole + (m - whole >= 0.5 ? 1 : 0);
        return static_cast<std::uint8_t>(128 + rounded);
    }
    return 128;
}

void ConditionedSource::followSpeed() {
    if (const auto dot = speed_.dotSamples();
        dot && (*dot != appliedDot_ || speed_.clocked() != appliedClocked_)) {
        // A sender much faster than the steady dot of before: the lookahead is cut again (see
        // kCutFasterShare).
        const std::int64_t now = slicer_.position();
        if (std::abs(*dot / steadyDot_ - 1.0) >= kSteadyDotSwing) {
            if (*dot < kCutFasterShare * steadyDot_ &&
                static_cast<double>(now - steadyFrom_) >= kCutSteadyS * basebandRateHz_) {
                cutFaster_ = true;
            }
            steadyDot_ = *dot;
            steadyFrom_ = now;
        }
        appliedDot_ = *dot;
        appliedClocked_ = speed_.clocked();
        const double bridgeDots = appliedClocked_ ? kClockBridgeGapDots : kBridgeGapDots;
        bridge_.setLeastShare(appliedClocked_ ? kClockBridgeLeastShare : kBridgeLeastShare);
        const double floorShare = appliedClocked_ ? kClockBridgeFloorShare : kBridgeFloorShare;
        bridgeFloorShareSquared_ = floorShare * floorShare;
        narrow_.setLength(*dot / decimation_);
        setFlutterLengths(*dot / decimation_);
        slicer_.setHalfWidth(
            static_cast<std::size_t>(std::lround(kSlicerHalfDots * *dot / decimation_)));
        wideSlicer_.setHalfWidth(slicer_.halfWidth());
        const double dotS = *dot / rateHz_;
        fadingFollow_ = coefficient(kFadingFollowDots * dotS, basebandRateHz_);
        fadingFall_ = coefficient(kFadingFallDots * dotS, basebandRateHz_);
        narrow_.tracker.gapFallAfter = kFadingHoldDots * *dot / decimation_;
        cleaner_.setHold(static_cast<std::size_t>(std::lround(kCleanDots * *dot / decimation_)));
        bridge_.setTiming(
            static_cast<std::size_t>(std::lround(bridgeDots * *dot / decimation_)),
            static_cast<std::size_t>(std::lround(kBridgeMergedDots * *dot / decimation_)),
            cleaner_.delay());
    }
}

// Inlined into processBaseband's loop: called, its prologue and epilogue and the spills around
// the call cost 30 instructions a sample (cachegrind: 3.5 % of the automatic mode).
template <bool Weak>
[[gnu::always_inline]] inline std::uint8_t ConditionedSource::processSample(
    std::complex<float> mixed) {
    const std::complex<float> z = tracker_.correct(mixed);
    // The wide detector's filters first: the loop's decision at the end waits on their long
    // chain, the narrow detector's on a square root and a division.
    const std::complex<float> banded = wide_.filter(z);
    const double wideEnvelope = wide_.envelope(banded);
    const double envelope = narrow_.envelope(narrow_.add(std::complex<double>(z.real(), z.imag())));
    PeakFloorTracker& levels = narrow_.tracker;
    if (squelch_.fading) {
        levels.rates.peakFollow = fadingFollow_;
        levels.gapFall = fadingFall_;
        levels.gapFallTo = 2.0 * std::max(kFadingMidpointOverNoise * squelch_.gapMean,
                                          kFadingMidpointShare * squelch_.markReference) -
                           levels.floor;
    } else {
        levels.rates.peakFollow = steadyFollow_;
        levels.gapFallTo = PeakFloorTracker::kNoLimit;
    }
    levels.track(envelope);
    const double midpoint = levels.midpoint();
    squelch_.update(envelope, midpoint, narrow_, noise_);
    if constexpr (Weak) {
        squelch_.updateOutput(envelope, midpoint);
    }
    wide_.hold = squelch_.noiseShare > kWeakNoiseShare && appliedDot_ >= kWeakLeastDotS * rateHz_
                     ? weakHold_
                     : 0;
    if (const auto mark = wide_.add(wideEnvelope, squelch_.open); mark && !clearFading_) {
        speed_.addMark(static_cast<double>(mark->basebandSamples * decimation_),
                       mark->signalToFloor, squelch_.fading);
        followSpeed();  // only a mark moves the dot
    }
    if (wide_.rawEnded.basebandSamples > 0) {
        rawSpeed_.addMark(static_cast<double>(wide_.rawEnded.basebandSamples * decimation_),
                          wide_.rawEnded.signalToFloor);
        wide_.rawEnded.basebandSamples = 0;
        if (const auto rawDot = rawSpeed_.dotSamples(); rawDot && *rawDot != appliedRawDot_) {
            appliedRawDot_ = *rawDot;
            const double rawDotS = *rawDot / rateHz_;
            weakHold_ =
                std::lround(std::min(kWideHoldDots * rawDotS, kWideHoldMostS) * basebandRateHz_);
        }
    }
    tracker_.follow(banded, wide_.tracker.peak * wide_.tracker.peak,
                    squelch_.open && (squelch_.markCounts || wide_.clearTone));
    tracker_.watch(mixed);
    noise_.add(z.real(), z.imag());
    const std::uint8_t level = outputLevel(envelope, midpoint, Weak && !squelch_.outOpen);
    if (!squelch_.fading) {
        // A steady signal's key is the tracker's; the slicer only delays it.
        const std::uint8_t delayed = slicer_.pass(envelope, level);
        followGap(delayed >= kKeyDownLevel);
        return delayed;
    }
    double noiseInverse = narrow_.inverseLength;
    const double sliced = flutterSlice(z, envelope, noiseInverse);
    const double overNoise =
        intoNoise_ ? kSlicerIntoNoiseFloorOverNoise : kSlicerFadingFloorOverNoise;
    const double noiseFloor =
        overNoise * overNoise * noise_.sumMeanSquaredTimesLength() * noiseInverse;
    const double markFloor = kSlicerFadingShareOfRecent * squelch_.markReference;
    const double floorSquared = std::max(noiseFloor, markFloor * markFloor);
    const bool keyDown = slicer_.add(sliced, floorSquared, level);
    followIntoNoise(sliced * sliced < noiseFloor);
    // Digital silence has no floor: nothing in it is clear of one.
    const std::int64_t position = slicer_.position() - 1;
    FadingRatio& ratio =
        fadingRatios_[static_cast<std::size_t>(position) & (fadingRatios_.size() - 1)];
    ratio.position = position;
    ratio.overFloor = slicer_.value() * slicer_.value() /
                      std::max(bridgeFloorShareSquared_ * floorSquared, kFloorLeast * kFloorLeast);
    fadedInBlock_ = true;
    if (keyDown != clockKey_) [[unlikely]] {
        followEdge(position);
    }
    if (!keyDown) {
        clockGapLeast_ = std::min(clockGapLeast_, ratio.overFloor * bridgeFloorShareSquared_);
    }
    if (clearFading_) {
        const double wideFloor = kWideSlicedOverFloor * wide_.tracker.floor;
        followSlicedMark(wideSlicer_.add(wideEnvelope, wideFloor * wideFloor, 128),
                         wideSlicer_.value());
    }
    if (clearOfNoise_ && keyDown) {
        // A mark the slicer keys stands clear of the noise, whether or not it reaches the share
        // of the mark before that the squelch asks: the first marks of a word at a fade's
        // bottom, after a word gap, no longer find the squelch shut (the midpoint there may
        // stand above them). See kClearSquelchSwing.
        squelch_.quiet = 0;
    }
    followGap(keyDown);
    return squelch_.open && keyDown ? kKeyDownByte : 128;
}

// Out of line, as followEdge: only the fading path calls it.
[[gnu::noinline]] double ConditionedSource::flutterSlice(std::complex<float> z, double envelope,
                                                         double& noiseInverse) {
    // While fading, the tone's phase may turn within the narrow window (fast flutter): the
    // crests' coherence tells, and the slicer then takes the flutter envelope. Its windows start
    // empty wherever the fading starts.
    if (slicer_.position() != flutterAt_ + 1) [[unlikely]] {
        flutter_.clear();
    }
    flutterAt_ = slicer_.position();
    const double flutterEnvelope = flutter_.add(std::complex<double>(z.real(), z.imag()));
    if (envelope > kCoherenceCrestShare * squelch_.markReference && flutterEnvelope > 0.0) {
        coherence_ += (envelope / flutterEnvelope - coherence_) * kCoherenceRate;
    }
    if (coherence_ >= kTurningCoherence || squelch_.crestSwing > kTurningSwingMost) {
        return envelope;
    }
    noiseInverse = flutter_.inverseCoherentLength();
    return flutterEnvelope;
}

void ConditionedSource::setFlutterLengths(double dotBaseband) {
    flutter_.setLengths(static_cast<std::size_t>(std::lround(kFlutterCoherentDots * dotBaseband)),
                        static_cast<std::size_t>(std::lround(kFlutterPowerDots * dotBaseband)));
}

void ConditionedSource::feedSlots(std::complex<float> mixed) {
    if (!slotsFed_) {
        slots_.clear();
        slotsFed_ = true;
        nextSlots_ = 0;
        slotsDecidedTo_ = 0;
    }
    // As mixed at the pitch locked, not as the pitch tracker turns it: on a weak signal the
    // tracker wanders with the noise by a few hertz, which turns the samples of a slot against
    // each other (5 Hz costs a 60 ms slot a quarter of its level), while the slot clock needs
    // only the tone's magnitude. On seeds 101-140 of the snr-10dB family alone: 0.42 to 0.355.
    slots_.add(mixed);
}

void ConditionedSource::decideSlots() {
    // The ring holds the detector's last `size` positions, the oldest (the next handed out) at
    // lookaheadAt_. Blocks are decided up to what the next chunk may hand out, each as late as
    // that allows.
    const std::size_t size = lookahead_.size();
    const std::int64_t oldest = slots_.position() - static_cast<std::int64_t>(size);
    const auto block = static_cast<std::int64_t>(slotKeys_.size());
    const std::int64_t horizon = oldest + static_cast<std::int64_t>(baseband_.size());
    nextSlots_ = std::max(nextSlots_, oldest);
    const double dot = appliedDot_ / decimation_;
    const double keyDelay = static_cast<double>(cleaner_.delay() + slicer_.halfWidth()) +
                            0.5 * static_cast<double>(narrow_.length);
    const std::optional<double> clocked = slots_.clock();
    const std::int64_t past = std::lround(clocked ? std::clamp(kSlotClockedPastDots * *clocked,
                                                               kSlotPastS * basebandRateHz_,
                                                               kSlotClockedPastS * basebandRateHz_)
                                                  : kSlotPastS * basebandRateHz_);
    // Held marks that learnt a dot clearly longer than the raw marks' (see kVoteFromRawLeast):
    // the windows' votes for a clock are searched from the raw dot too.
    double voteDot = 0.0;
    if (const auto raw = rawSpeed_.dotSamples(); raw && !clocked && wide_.hold > 0 &&
                                                 appliedDot_ > kVoteFromRawLeast * *raw &&
                                                 appliedDot_ < kVoteFromRawMost * *raw) {
        voteDot = *raw / decimation_;
    }
    for (; nextSlots_ < horizon; nextSlots_ += block) {
        if (!slots_.decide(nextSlots_, slotKeys_, past, dot, keyDelay,
                           slotsFading_ ? noise_.sumMeanSquaredTimesLength() : 0.0,
                           slotsDeepFading_, slotsFading_ && intoNoise_,
                           slotsDeepFading_ && speed_.clocked(), voteDot)) {
            continue;
        }
        slotsDecidedTo_ = nextSlots_ + block;
        std::size_t to = (lookaheadAt_ + static_cast<std::size_t>(nextSlots_ - oldest)) % size;
        for (const std::uint8_t down : slotKeys_) {
            if (down != SlotDetector::kLeave) {
                lookahead_[to] = down != 0 ? kKeyDownByte : 128;
            }
            to = to + 1 == size ? 0 : to + 1;
        }
    }
    // The slot clock, once there is one, is the dot; without one, in deep fast fades, the dot
    // learnt is guarded unless the edges' clock has it (see kSlotDeepFadingSwing).
    const std::optional<double> clock = slots_.clock();
    if (clock) {
        speed_.holdDot(*clock * decimation_);
        followSpeed();
    } else if (slotsDeepFading_) {
        if (speed_.dotHeld()) {
            speed_.holdDot(std::nullopt);
        }
        if (!speed_.dotGuarded() && !speed_.clocked() && speed_.dotSamples()) {
            speed_.guardDot(speed_.dotSamples());
        }
    } else {
        speed_.guardDot(std::nullopt);
        if (speed_.dotHeld()) {
            speed_.holdDot(std::nullopt);
            followSpeed();
        }
    }
}

// Out of line: inlined, its few instructions made the steady path spill (cachegrind: 0.2 % of the
// automatic mode on a clean signal, which never calls it).
[[gnu::noinline]] void ConditionedSource::followEdge(std::int64_t position) {
    clockKey_ = !clockKey_;
    // The key's edges give the element clock, where the marks' lengths do not hold. A gap's
    // edges go to it once the gap has ended, and only if the gap reached down near the floor:
    // a null that chops a mark but leaves the tone well clear of the noise cuts it anywhere.
    if (!clockKey_) {
        clockGapFrom_ = squelch_.open ? position : -1;
        clockGapLeast_ = std::numeric_limits<double>::infinity();
        return;
    }
    if (squelch_.open && clockGapLeast_ < kClockGapFloorShare * kClockGapFloorShare) {
        if (clockGapFrom_ >= 0) {
            speed_.addEdge(static_cast<double>(clockGapFrom_ * decimation_));
        }
        speed_.addEdge(static_cast<double>(position * decimation_));
    }
    clockGapFrom_ = -1;
}

void ConditionedSource::followSlicedMark(bool keyDown, double wideEnvelope) {
    // A dip or a mark shorter than a few milliseconds is the envelope's ripple across the half
    // level: the dip is part of the mark, the mark no mark at all.
    const auto hold = static_cast<std::int64_t>(kWideSlicedLeastS * basebandRateHz_);
    if (keyDown) {
        if (slicedMark_ > 0) {
            slicedMark_ += slicedUp_;
        }
        slicedUp_ = 0;
        ++slicedMark_;
        ++slicedDown_;
        slicedMarkEnergy_ += wideEnvelope;
        return;
    }
    if (slicedMark_ == 0 || ++slicedUp_ < hold) {
        return;
    }
    const double clarity = slicedMarkEnergy_ / static_cast<double>(slicedDown_) /
                           std::max(wide_.tracker.floor, kFloorLeast);
    if (static_cast<double>(slicedMark_) >= kWideSlicedLeastMarkS * basebandRateHz_ &&
        clarity >= kWideSlicedLeastClarity && squelch_.open && slicedMark_ < wide_.longestMark) {
        speed_.addMark(static_cast<double>(slicedMark_ * decimation_), clarity, true);
        followSpeed();
    }
    slicedMark_ = 0;
    slicedMarkEnergy_ = 0.0;
    slicedDown_ = 0;
    slicedUp_ = 0;
}

void ConditionedSource::followIntoNoise(bool under) {
    // Runs count from the first sample over the floor of the run of conditioning: the lead-in
    // before the first mark is no fade.
    if (under) {
        underRun_ += underRun_ >= 0 ? 1 : 0;
    } else {
        const auto run = static_cast<double>(underRun_);
        const double dot = narrow_.dotBaseband();
        if (run > kIntoNoiseRunDots * dot && run < kIntoNoiseRunMostDots * dot) {
            underLong_ += run;
        }
        underRun_ = 0;
    }
    underLong_ *= underDecay_;
    intoNoise_ = underLong_ > (intoNoise_ ? kIntoNoiseOff : kIntoNoiseOn) * underWindow_;
}

void ConditionedSource::followGap(bool keyDown) {
    // The gaps for the spacing come from the slicer, which keeps them through fades: a gap
    // counts from a mark to a mark that starts while the squelch is open.
    if (keyDown && squelch_.open) {
        if (slicedGap_ > 0 && slicedGap_ < wide_.longestGap) {
            speed_.addGap(static_cast<double>(slicedGap_ * decimation_));
        }
        slicedGap_ = 0;
    } else if (keyDown) {
        slicedGap_ = -1;
    } else if (slicedGap_ >= 0) {
        ++slicedGap_;
    }
}

}  // namespace keldora
