// What the capture sources share of PortAudio: bringing it up quietly, and finding a capture
// device by the name the command line gives.
#pragma once

#include <string>

#include <portaudio.h>

namespace keldora {

// PortAudio with ALSA and JACK, brought up quietly and never starting a JACK server.
PaError initializeAudio();

// The device that `name` names: the default input for "", an index, an exact name, or else
// the first capture device whose name contains it (ignoring case). paNoDevice if none.
PaDeviceIndex findCaptureDevice(const std::string& name);

}  // namespace keldora
