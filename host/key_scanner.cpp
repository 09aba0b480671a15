#include "host/key_scanner.h"

namespace zumq {

int KeyScanner::feed(const uint8_t* bytes, size_t count, int64_t nowMs) {
    int escapePressed = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t b = bytes[i];
        switch (state) {
        case Ground:
            if (b == kEscapeByte) state = Escape;
            break;
        case Escape:
            if (b == '[') {
                state = Control;
            } else if (b == 'O') {
                state = Shift3;
            } else if (b == kEscapeByte) {
                escapePressed = 1;  // the first of two: a key of its own
            } else {
                state = Ground;  // Alt with a key
            }
            break;
        case Control:
            if (b == kEscapeByte) {
                state = Escape;  // a broken sequence; the new Escape starts afresh
            } else if (b >= 0x40 && b <= 0x7E) {
                state = Ground;
            } else if (b < 0x20) {
                state = Ground;  // a control byte cannot be part of the sequence
            }
            break;
        case Shift3:
            state = b == kEscapeByte ? Escape : Ground;
            break;
        }
    }
    if (state == Escape) escapeAtMs = nowMs;
    return escapePressed;
}

int KeyScanner::idle(int64_t nowMs) {
    if (state != Escape || nowMs - escapeAtMs < kLoneEscapeMs) return 0;
    state = Ground;
    return 1;
}

int KeyScanner::end() {
    const int pending = state == Escape ? 1 : 0;
    state = Ground;
    return pending;
}

}  // namespace zumq
