// Raw I/Q pairs in each sample format, swapped or not, read through a real pipe, and a pair the
// input breaks off.
#include "platform/raw_iq_source.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace keldora {
namespace {

TEST(RawIqSource, ConvertsEachFormat) {
    struct Case {
        const char* name;
        IqSampleFormat format;
        std::vector<std::uint8_t> bytes;
        std::complex<float> first;
    };
    const Case cases[] = {
        {"u8 offset binary", IqSampleFormat::u8, {255, 0}, {1.0f, -1.0f}},
        {"u8 near zero", IqSampleFormat::u8, {128, 127}, {0.5f / 127.5f, -0.5f / 127.5f}},
        {"s16 little-endian", IqSampleFormat::s16, {0x00, 0x40, 0x00, 0x80}, {0.5f, -1.0f}},
        {"f32 little-endian",
         IqSampleFormat::f32,
         {0, 0, 0, 0x3f, 0, 0, 0x80, 0xbe},
         {0.5f, -0.25f}},
        {"f32 NaN is silence",
         IqSampleFormat::f32,
         {0, 0, 0xc0, 0x7f, 0, 0, 0x80, 0x3e},
         {0.0f, 0.25f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::complex<float> out[2];
        ASSERT_EQ(convertIqPairs(c.format, false, c.bytes, out), 1u);
        EXPECT_FLOAT_EQ(out[0].real(), c.first.real());
        EXPECT_FLOAT_EQ(out[0].imag(), c.first.imag());
        ASSERT_EQ(convertIqPairs(c.format, true, c.bytes, out), 1u);
        EXPECT_FLOAT_EQ(out[0].real(), c.first.imag());
        EXPECT_FLOAT_EQ(out[0].imag(), c.first.real());
    }
    EXPECT_EQ(iqSampleFormatNamed("s16"), IqSampleFormat::s16);
    EXPECT_EQ(iqSampleFormatNamed("U8"), std::nullopt);
}

TEST(RawIqSource, ReadsWholePairsAndKeepsTheBrokenOneApart) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Three s16 pairs and three bytes of a fourth, written in pieces that cut pairs.
    const std::string bytes(
        "\x00\x40\x00\xc0"
        "\x00\x20\x00\xe0"
        "\x00\x10\x00\xf0"
        "\x01\x02\x03",
        15);
    ASSERT_EQ(::write(fds[1], bytes.data(), 5), 5);
    ASSERT_EQ(::write(fds[1], bytes.data() + 5, 10), 10);
    ::close(fds[1]);
    RawIqSource source(fds[0], IqSampleFormat::s16, false);
    std::vector<std::complex<float>> got;
    std::complex<float> out[2];
    for (std::size_t n; (n = source.read(out)) > 0;) {
        got.insert(got.end(), out, out + n);
    }
    ::close(fds[0]);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], std::complex<float>(0.5f, -0.5f));
    EXPECT_EQ(got[2], std::complex<float>(0.125f, -0.125f));
    EXPECT_EQ(source.brokenPairBytes(), 3u);
    EXPECT_EQ(source.readError(), 0);
}

}  // namespace
}  // namespace keldora
