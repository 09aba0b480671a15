#!/usr/bin/env python3
"""Checks of the Windows programs under Wine, for scripts/test_windows.sh.

  wine_checks.py play OUT_DIR KEYS AFTER_S TIMEOUT_S PROGRAM [ARGS...]
      Runs PROGRAM with a pseudo-terminal as its console input and pipes as its standard output
      and error, types KEYS (Python escapes, e.g. '\\x1b'; a '|' waits a second between the keys
      on either side) after AFTER_S seconds, and writes
      console.bin, errors.txt and status (the exit code, or 'timeout') to OUT_DIR.
  wine_checks.py console CONSOLE_BIN
      The console line as on Linux: only "   :   \\r" then "PP:RR\\r" pieces, at least one.
  wine_checks.py song CAPTURE RENDER MIN_SECONDS
      The capture, aligned on its first non-zero frame, equals the render (also aligned on its
      first non-zero frame) for at least MIN_SECONDS, up to where the capture ends or the player's
      fade-out departs from the render.
  wine_checks.py fade CAPTURE RENDER
      After the stretch equal to the render (as for song), the capture goes on sounding for at
      least the fade-out's 300 frames before its last sound: the fade is heard, not cut off.
  wine_checks.py ramp CAPTURE FRAMES
      The capture holds the feeder check's ramp: frames 1, 2, 3 ... FRAMES, in order, none left
      out, none repeated, then silence.

A sound server that is not given the next frames in time plays silence (an underflow) and then
continues with them; such runs of zero frames are not the program's output, so the comparisons
skip them and report how many there were. A frame that is lost, repeated, stale or out of order
still fails.
"""
import fcntl
import os
import re
import select
import struct
import subprocess
import sys
import termios
import time
import pty

RATE = 44100
# A loaded machine makes the server underflow now and then; many a second means something else.
MAX_GAPS_PER_SECOND = 5


def gaps_allowed(frames):
    return 1 + MAX_GAPS_PER_SECOND * frames // RATE


def frames_of(path):
    data = open(path, 'rb').read()
    data = data[:len(data) // 4 * 4]
    return struct.unpack('<%dI' % (len(data) // 4), data)


def first_non_zero(frames):
    return next((i for i, f in enumerate(frames) if f != 0), None)


def play(out_dir, keys, after, timeout, argv):
    master, slave = pty.openpty()

    # The terminal is the program's controlling terminal, its process group the foreground one,
    # so that Ctrl-C reaches it as it would from a shell (Wine turns SIGINT into the console's
    # Ctrl-C event).
    def take_terminal():
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    process = subprocess.Popen(argv, stdin=slave, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               start_new_session=True, preexec_fn=take_terminal)
    os.close(slave)
    outputs = {process.stdout.fileno(): b'', process.stderr.fileno(): b''}
    start = time.monotonic()
    pending = keys.split(b'|')
    status = 'timeout'
    while True:
        ready, _, _ = select.select(list(outputs) + [master], [], [], 0.05)
        for fd in ready:
            try:
                chunk = os.read(fd, 65536)
            except OSError:
                chunk = b''
            if fd in outputs:
                outputs[fd] += chunk
        if pending and time.monotonic() - start >= after:
            os.write(master, pending.pop(0))
            after += 1.0
        if process.poll() is not None:
            status = str(process.returncode)
            break
        if time.monotonic() - start > timeout:
            process.kill()
            process.wait()
            break
    for stream in (process.stdout, process.stderr):
        outputs[stream.fileno()] += stream.read() or b''
    os.close(master)
    open(os.path.join(out_dir, 'console.bin'), 'wb').write(outputs[process.stdout.fileno()])
    open(os.path.join(out_dir, 'errors.txt'), 'wb').write(outputs[process.stderr.fileno()])
    open(os.path.join(out_dir, 'status'), 'w').write(status + '\n')


def check_console(path):
    data = open(path, 'rb').read()
    if not re.fullmatch(rb'(   :   \r\d{2,}:\d{2,}\r)+', data):
        print('console bytes differ from the Linux line: %r ... %r' % (data[:60], data[-60:]))
        return 1
    print('console: %d lines, the last %r' % (data.count(b'\r') // 2, data[-6:-1].decode()))
    return 0


def walk(capture, expected, start):
    """Compares capture[start:] with expected, skipping the server's runs of silence; returns
    (frames equal, the lengths of the server's gaps, capture index where they part)."""
    i, n, gaps = start, 0, []
    while i < len(capture) and n < len(expected):
        if capture[i] == expected[n]:
            i += 1
            n += 1
            continue
        if capture[i] != 0:
            break
        run = i
        while run < len(capture) and capture[run] == 0:
            run += 1
        if run < len(capture) and capture[run] != expected[n]:
            break
        gaps.append(run - i)
        i = run
    return n, gaps, i


def check_song(capture_path, render_path, min_seconds):
    capture, render = frames_of(capture_path), frames_of(render_path)
    c, r = first_non_zero(capture), first_non_zero(render)
    if c is None:
        print('the capture is silent')
        return 1
    equal, gaps, _ = walk(capture, render[r:], c)
    print('song: %d frames (%.2f s) equal to the offline render, %d server underflow gaps %s' %
          (equal, equal / RATE, len(gaps), gaps))
    return 0 if equal >= min_seconds * RATE and len(gaps) <= gaps_allowed(equal) else 1


# The fade-out falls from full to nothing in 334 frames; a few at its end round to silence.
FADE_FRAMES = 300


def check_fade(capture_path, render_path):
    capture, render = frames_of(capture_path), frames_of(render_path)
    c, r = first_non_zero(capture), first_non_zero(render)
    if c is None:
        print('the capture is silent')
        return 1
    _, _, parted = walk(capture, render[r:], c)
    last = max((i for i in range(parted, len(capture)) if capture[i] != 0), default=parted - 1)
    fade = last + 1 - parted
    print('fade: %d frames sound after the capture parts from the render' % fade)
    return 0 if fade >= FADE_FRAMES else 1


def check_ramp(capture_path, frames):
    capture = frames_of(capture_path)
    c = first_non_zero(capture)
    if c is None:
        print('the capture is silent')
        return 1
    # Left the low 16 bits, right the high 16 bits: read as one little-endian word, frame n is n.
    ramp = list(range(1, frames + 1))
    equal, gaps, end = walk(capture, ramp, c)
    rest_silent = all(f == 0 for f in capture[end:])
    print('ramp: %d of %d frames in order, %d server underflow gaps %s, silence after it: %s' %
          (equal, frames, len(gaps), gaps, rest_silent))
    return 0 if equal == frames and rest_silent and len(gaps) <= gaps_allowed(equal) else 1


def main(argv):
    command = argv[1]
    if command == 'play':
        keys = argv[3].encode().decode('unicode_escape').encode('latin-1')
        play(argv[2], keys, float(argv[4]), float(argv[5]), argv[6:])
        return 0
    if command == 'console':
        return check_console(argv[2])
    if command == 'song':
        return check_song(argv[2], argv[3], float(argv[4]))
    if command == 'fade':
        return check_fade(argv[2], argv[3])
    if command == 'ramp':
        return check_ramp(argv[2], int(argv[3]))
    print(__doc__)
    return 2


if __name__ == '__main__':
    sys.exit(main(sys.argv))
