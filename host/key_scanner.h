#pragma once
// KeyScanner: finds a lone Escape key in what a terminal sends, telling it apart from the escape
// sequences of arrow, function and Alt-modified keys, which also begin with the Escape byte.

#include <cstddef>
#include <cstdint>

namespace zumq {

constexpr uint8_t kEscapeByte = 0x1B;

// The player's keys other than Escape and q, counted until the player takes them.
struct KeyPresses {
    int32_t pause = 0;     // space: pause or resume
    int32_t previous = 0;  // left arrow: the previous order position
    int32_t next = 0;      // right arrow: the next order position
    int32_t louder = 0;    // + (or =, the same key without Shift)
    int32_t softer = 0;    // -
};

struct KeyScanner {
    enum State : int32_t {
        Ground,    // outside any sequence
        Escape,    // an Escape byte, not yet known to begin a sequence
        Control,   // inside "ESC [": parameter and intermediate bytes up to a final byte 0x40..0x7E
        Shift3,    // after "ESC O": one more byte
    };
    State state = Ground;
    KeyPresses presses;

    // Scans one batch of bytes read together and returns 1 if it holds a lone Escape. A terminal
    // writes a key's whole sequence at once, so an Escape that ends a batch is taken as the key
    // itself; so is the first of two Escapes in a row. A sequence cut after "ESC [" or "ESC O"
    // is finished in the next batch.
    int feed(const uint8_t* bytes, size_t count);
};

}  // namespace zumq
