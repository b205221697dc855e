// The skimmer's mode: an audio file's band decoded headless, a DX-cluster line per spot on
// standard output and in spots.txt, and with --text every channel's copy.
#pragma once

#include "app/command_line.h"

namespace keldora {

// Runs the skimmer as the command line says; answers the exit status.
int runSkim(const CommandLine& cl);

}  // namespace keldora
