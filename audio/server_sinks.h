#pragma once
// ServerSinks: the sinks of the PulseAudio server (PipeWire's PulseAudio service answers too),
// by the server's own names beside the descriptions SDL shows for them: two outputs of the same
// model have one description, and only the name tells them apart.

#include <string>
#include <vector>

namespace zumq {

struct ServerSink {
    std::string name;         // the server's, unique ("alsa_output.pci-0000_00_1f.3.analog-stereo")
    std::string description;  // what SDL lists the sink by
};

// The sinks of the server the PulseAudio library reaches (PULSE_SERVER, or the user's own);
// none when no server answers within a second.
std::vector<ServerSink> listServerSinks();

}  // namespace zumq
