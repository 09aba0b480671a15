#include "host/key_scanner.h"

namespace zumq {

namespace {

// A key outside any sequence: 1 for q, which quits; the others are counted.
int noteKey(KeyPresses& presses, uint8_t b) {
    if (b == 'q' || b == 'Q') return 1;
    if (b == ' ') presses.pause += 1;
    if (b == '+' || b == '=') presses.louder += 1;
    if (b == '-') presses.softer += 1;
    return 0;
}

// The final byte of an arrow key's sequence, "ESC [ C" or "ESC O C" (with modifiers "ESC [ 1 ; 5 C").
void noteArrow(KeyPresses& presses, uint8_t b) {
    if (b == 'C') presses.next += 1;
    if (b == 'D') presses.previous += 1;
}

}  // namespace

int feedKeys(KeyScanner& scanner, const uint8_t* bytes, size_t count, int64_t nowMs) {
    using enum KeyScanner::State;
    KeyScanner::State& state = scanner.state;
    int escapePressed = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t b = bytes[i];
        switch (state) {
        case Ground:
            if (b == kEscapeByte) state = Escape;
            else escapePressed |= noteKey(scanner.presses, b);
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
                noteArrow(scanner.presses, b);
                state = Ground;
            } else if (b < 0x20) {
                state = Ground;  // a control byte cannot be part of the sequence
            }
            break;
        case Shift3:
            if (b != kEscapeByte) noteArrow(scanner.presses, b);
            state = b == kEscapeByte ? Escape : Ground;
            break;
        }
    }
    if (state == Escape) scanner.escapeAtMs = nowMs;
    return escapePressed;
}

int keysIdle(KeyScanner& scanner, int64_t nowMs) {
    if (scanner.state != KeyScanner::Escape || nowMs - scanner.escapeAtMs < kLoneEscapeMs) return 0;
    scanner.state = KeyScanner::Ground;
    return 1;
}

int keysEnded(KeyScanner& scanner) {
    const int pending = scanner.state == KeyScanner::Escape ? 1 : 0;
    scanner.state = KeyScanner::Ground;
    return pending;
}

}  // namespace zumq
