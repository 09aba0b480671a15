/*
 * Writes the status line over itself on one terminal row, and converts places in the song to
 * seconds. songTimesOf sums the rows of the order list once, so that secondsAt needs a single
 * lookup however far into the song the place is.
 */
#include "host/status_line.h"

#if !defined(_WIN32)
#include <sys/ioctl.h>
#endif

#include "base/output_rate.h"

namespace zumq {

namespace {

std::string clock(int32_t seconds) {
    char text[16];
    std::snprintf(text, sizeof text, "%d:%02d", int(seconds / 60), int(seconds % 60));
    return text;
}

}  // namespace

std::string statusText(const StatusLine& status, int32_t width) {
    char numbers[32];
    std::snprintf(numbers, sizeof numbers, "%.2d:%.2d", int(status.position), int(status.row));
    std::string text = numbers;
    text += "  " + clock(status.seconds);
    if (status.lengthSeconds > 0) text += " / " + clock(status.lengthSeconds);
    if (status.paused) text += "  [paused]";
    if (status.volumeTenths >= 0) text += "  volume " + std::to_string(status.volumeTenths) + "/10";
    if (!status.title.empty()) text += "  " + status.title;
    // One column stays free, since filling the last could wrap the line and the carriage return
    // would then go back to the wrong row.
    const size_t room = width > 1 ? size_t(width - 1) : 0;
    if (text.size() > room) text.resize(room);
    return text;
}

void printStatusLine(std::FILE* out, const std::string& text, size_t& previousLength) {
    std::string line = "\r" + text;
    // After 30 characters, a text of 24 gets 6 blanks to cover what is left of the old one.
    if (previousLength > text.size()) line.append(previousLength - text.size(), ' ');
    line += "\r";
    previousLength = text.size();
    std::fputs(line.c_str(), out);
    std::fflush(out);
}

int32_t terminalWidth(int fd) {
#if !defined(_WIN32)
    winsize size{};
    // Fails when fd is no terminal, a pipe for example; the width is then 80.
    if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return int32_t(size.ws_col);
#else
    (void)fd;
#endif
    return 80;
}

SongTimes songTimesOf(const EngineState& engine) {
    SongTimes times;
    const Arrangement& song = engine.arrangement;
    times.rowFrames = engine.clock.framesPerRow + 1;
    times.songLength = song.songLength;
    for (int32_t p = 0; p < song.songLength; ++p)
        times.rowsBefore[p + 1] = times.rowsBefore[p] + song.patternRows[song.orderList[p]];
    return times;
}

int32_t secondsAt(const SongTimes& times, int32_t position, int32_t row) {
    // songLength itself is let through: its entry holds the rows of the whole song, which
    // passSeconds asks for.
    if (position < 0 || position > times.songLength) return 0;
    // Widened before the multiplication, so that the frame count of a long song does not overflow
    // 32 bits.
    return int32_t((int64_t(times.rowsBefore[position]) + row) * times.rowFrames / kOutputRate);
}

int32_t passSeconds(const SongTimes& times) { return secondsAt(times, times.songLength, 0); }

}  // namespace zumq
