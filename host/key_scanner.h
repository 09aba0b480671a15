#pragma once
// KeyScanner: finds a lone Escape key in what a terminal (or a pipe) sends, telling it apart from
// the escape sequences of arrow, function and Alt-modified keys, which also begin with the Escape
// byte. A key's bytes may come in more than one read (a slow remote link splits them), so an
// Escape byte with nothing after it is the Escape key only once kLoneEscapeMs have passed without
// another byte, the escape delay terminals and their programs use.

#include <cstddef>
#include <cstdint>

namespace zumq {

constexpr uint8_t kEscapeByte = 0x1B;
constexpr int64_t kLoneEscapeMs = 50;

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
    int64_t escapeAtMs = 0;  // when the pending Escape byte was read, while state is Escape
    KeyPresses presses;
};

// Scans one batch of bytes read together at nowMs and returns 1 if it holds a lone Escape (the
// first of two Escapes in a row) or a q, which quits as Escape does; the player's other keys are
// counted in the scanner's presses. An Escape that ends the batch is left pending; a sequence cut
// anywhere is finished in the next batch.
int feedKeys(KeyScanner& scanner, const uint8_t* bytes, size_t count, int64_t nowMs);
// A poll at nowMs found no new bytes: 1 if a pending Escape has now waited kLoneEscapeMs with
// nothing after it, and so is the key itself.
int keysIdle(KeyScanner& scanner, int64_t nowMs);
// The input has ended: a pending Escape can have nothing after it and is the key.
int keysEnded(KeyScanner& scanner);

}  // namespace zumq
