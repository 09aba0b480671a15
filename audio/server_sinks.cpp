/*
 * Asks the PulseAudio server for its sinks, running a private main loop on the calling thread
 * until the answer is in. The connection and the listing are two waits driven by runUntil, while
 * addSink collects the entries from within the loop. A failed connection or a listing that runs
 * out of time gives an empty list.
 */
#include "audio/server_sinks.h"

#include <pulse/pulseaudio.h>

#include <chrono>

namespace zumq {

namespace {

constexpr auto kServerPatience = std::chrono::seconds(1);

// Called once per sink, then with last nonzero at the list's end or on an error. The strings are
// copied because info belongs to the library and is valid during the call alone.
void addSink(pa_context*, const pa_sink_info* info, int last, void* sinks) {
    if (last != 0 || info == nullptr) return;
    static_cast<std::vector<ServerSink>*>(sinks)->push_back(
        {info->name != nullptr ? info->name : "", info->description != nullptr ? info->description : ""});
}

// Runs the loop until done says so or the patience runs out; false when it ran out.
template <typename Done>
bool runUntil(pa_mainloop* loop, std::chrono::steady_clock::time_point end, Done done) {
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        // At most 10 ms a wait, so that a server that never answers cannot hold the player.
        if (pa_mainloop_prepare(loop, 10000) < 0 || pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0)
            return false;
    }
    return true;
}

}  // namespace

std::vector<ServerSink> listServerSinks() {
    std::vector<ServerSink> sinks;
    pa_mainloop* loop = pa_mainloop_new();
    if (loop == nullptr) return sinks;
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "zumq");
    // One deadline for both waits, so a slow connection leaves less time for the listing.
    const auto end = std::chrono::steady_clock::now() + kServerPatience;
    if (context != nullptr && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        // The wait also ends when the connection fails, hence the second look at the state below.
        const bool ready = runUntil(loop, end, [&] {
            const pa_context_state_t state = pa_context_get_state(context);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        });
        if (ready && pa_context_get_state(context) == PA_CONTEXT_READY) {
            pa_operation* listing = pa_context_get_sink_info_list(context, addSink, &sinks);
            if (listing != nullptr) {
                // A list cut short is dropped rather than passed off as complete.
                if (!runUntil(loop, end, [&] { return pa_operation_get_state(listing) != PA_OPERATION_RUNNING; }))
                    sinks.clear();
                pa_operation_unref(listing);
            }
        }
        pa_context_disconnect(context);
    }
    // The context uses the loop's API, so it is released before the loop is freed.
    if (context != nullptr) pa_context_unref(context);
    pa_mainloop_free(loop);
    return sinks;
}

}  // namespace zumq
