/*
 * Brings PortAudio up and turns the device text from the command line into an index.
 * initializeAudio must have succeeded before findCaptureDevice is called, since the search asks
 * PortAudio for its device list.
 */
#include "platform/capture_devices.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>

#include "platform/quiet_audio_libraries.h"

namespace keldora {

namespace {

std::string lowerCase(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// At most five digits, so atoi cannot overflow.
bool isIndex(const std::string& text) {
    return !text.empty() && text.size() < 6 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isCaptureDevice(PaDeviceIndex index) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
    return info != nullptr && info->maxInputChannels > 0;
}

}  // namespace

// The last 0 of setenv keeps a value the user has already set. The variable has to be there before
// Pa_Initialize, which brings up the JACK backend.
PaError initializeAudio() {
    ::setenv("JACK_NO_START_SERVER", "1", 0);
    LeakCheckPause pause;
    const PaError err = Pa_Initialize();
    if (err == paNoError) {
        silenceAlsaErrors();
    }
    return err;
}

PaDeviceIndex findCaptureDevice(const std::string& name) {
    if (name.empty()) {
        const PaDeviceIndex index = Pa_GetDefaultInputDevice();
        return index != paNoDevice && isCaptureDevice(index) ? index : paNoDevice;
    }
    const PaDeviceIndex count = Pa_GetDeviceCount();
    // A short number is only ever an index: "7" with four devices gives paNoDevice, even if a
    // device's name contains 7.
    if (isIndex(name)) {
        const int index = std::atoi(name.c_str());
        return index < count && isCaptureDevice(index) ? index : paNoDevice;
    }
    // A full pass for exact names comes first, so an exact match at 5 wins over a partial one at
    // 2.
    for (PaDeviceIndex i = 0; i < count; ++i) {
        if (isCaptureDevice(i) && name == Pa_GetDeviceInfo(i)->name) {
            return i;
        }
    }
    const std::string wanted = lowerCase(name);
    for (PaDeviceIndex i = 0; i < count; ++i) {
        if (isCaptureDevice(i) &&
            lowerCase(Pa_GetDeviceInfo(i)->name).find(wanted) != std::string::npos) {
            return i;
        }
    }
    return paNoDevice;
}

}  // namespace keldora
