#include "platform/quiet_audio_libraries.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "support/temp_folder.h"

namespace keldora {
namespace {

void writeFd2(std::string_view text) {
    ASSERT_EQ(::write(STDERR_FILENO, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

// The lowest free descriptor: the same before and after a piece of code that closes all it opens.
int lowestFreeFd() {
    const int fd = ::dup(STDIN_FILENO);
    ::close(fd);
    return fd;
}

// Sends fd 2 to a file for the life of the test, so that what reaches standard error can be read.
class QuietAudioLibraries : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = ::dup(STDERR_FILENO);
        const int file =
            ::open((folder_ / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(file, 0);
        ::dup2(file, STDERR_FILENO);
        ::close(file);
    }
    void TearDown() override {
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    std::string stderrText() const { return folder_.read("stderr.txt"); }

    test::TempFolder folder_;
    int saved_ = -1;
};

TEST_F(QuietAudioLibraries, MutedStderrSwallowsWhatIsWrittenAndGivesFd2Back) {
    const int freeFd = lowestFreeFd();
    writeFd2("before\n");
    {
        MutedStderr muted;
        writeFd2("a library's chatter\n");
        std::fputs("more chatter through stdio\n", stderr);
        std::fflush(stderr);
    }
    writeFd2("after\n");
    EXPECT_EQ(stderrText(), "before\nafter\n");
    EXPECT_EQ(lowestFreeFd(), freeFd) << "a descriptor was left open";
}

// Lines go through whole whatever the writes that carry them; only the libraries' own lines
// (known by how they begin) are dropped.
TEST_F(QuietAudioLibraries, StderrFilterDropsTheLibrariesLinesAndPassesTheRest) {
    const int freeFd = lowestFreeFd();
    const std::string longLine = "keldora: " + std::string(10000, 'x') + "\n";
    writeFd2("before\n");
    {
        StderrFilter filter;
        for (const std::string_view chatter :
             {"Expression 'ret' failed in 'src/hostapi/alsa/pa_linux_alsa.c', line: 1736\n",
              "ALSA lib pcm.c:8568:(snd_pcm_recover) overrun occurred\n",
              "PaAlsaStreamComponent_BeginPolling: poll failed\n",
              "Cannot connect to server socket err = No such file or directory\n",
              "jack server is not running or cannot be started\n",
              "JackShmReadWritePtr::~JackShmReadWritePtr - Init not done for -1, skipping unlock\n",
              "JACK client could not be opened\n"}) {
            writeFd2(chatter);
        }
        writeFd2("keldora: one line\n");
        writeFd2("ALS");
        writeFd2("A lib conf.c:5180:(_snd_config_evaluate) split across two writes\n");
        writeFd2("keldora: half a line, ");
        writeFd2("then the rest\nkeldora: says ALSA lib in the middle\n");
        writeFd2(longLine);
        std::fputs("keldora: through stdio\n", stderr);
        writeFd2("keldora: no newline at the end");
    }
    writeFd2("\nafter\n");
    EXPECT_EQ(stderrText(),
              "before\n"
              "keldora: one line\n"
              "keldora: half a line, then the rest\n"
              "keldora: says ALSA lib in the middle\n" +
                  longLine +
                  "keldora: through stdio\n"
                  "keldora: no newline at the end\n"
                  "after\n");
    EXPECT_EQ(lowestFreeFd(), freeFd) << "a descriptor was left open";
}

// Reopening a device mutes fd 2 while the filter runs: the mute ends on the filter's pipe, and
// the filter's end on the real standard error.
TEST_F(QuietAudioLibraries, AMuteInsideTheFilterEndsOnTheFilter) {
    {
        StderrFilter filter;
        writeFd2("keldora: first\n");
        {
            MutedStderr muted;
            writeFd2("keldora: while muted\n");
        }
        writeFd2("ALSA lib pcm.c: after the mute\nkeldora: second\n");
    }
    writeFd2("after\n");
    EXPECT_EQ(stderrText(), "keldora: first\nkeldora: second\nafter\n");
}

// ALSA's report of a device that does not exist reaches standard error until its handler is
// replaced, and nothing of it afterwards.
TEST_F(QuietAudioLibraries, SilenceAlsaErrorsReplacesAlsasHandler) {
    void* alsa = ::dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL);
    if (alsa == nullptr) {
        GTEST_SKIP() << "ALSA is not installed";
    }
    using PcmOpen = int (*)(void**, const char*, int, int);
    using SetHandler = int (*)(void*);
    const auto pcmOpen = reinterpret_cast<PcmOpen>(::dlsym(alsa, "snd_pcm_open"));
    const auto setHandler =
        reinterpret_cast<SetHandler>(::dlsym(alsa, "snd_lib_error_set_handler"));
    ASSERT_NE(pcmOpen, nullptr);
    ASSERT_NE(setHandler, nullptr);
    const auto openMissingDevice = [&] {
        LeakCheckPause pause;  // ALSA keeps its configuration once read
        void* pcm = nullptr;
        EXPECT_LT(pcmOpen(&pcm, "keldora_no_such_device", 1, 0), 0);
    };

    openMissingDevice();
    const std::string loud = stderrText();
    EXPECT_NE(loud.find("ALSA lib "), std::string::npos) << loud;
    silenceAlsaErrors();
    openMissingDevice();
    EXPECT_EQ(stderrText(), loud);
    setHandler(nullptr);  // ALSA's own handler again, for the tests that follow
    ::dlclose(alsa);
}

}  // namespace
}  // namespace keldora
