/*
 * Reads the text of a song into a SongSource, one line at a time, and stops at the first error.
 * The state that steers it is the open block: a line is split into tokens, and parseLine hands it
 * to the reader of that block or, outside a block, treats it as an include, a sample or the start
 * of a block. A name must be defined before it is used, because a reference becomes an index into
 * the song's vectors as soon as its line is read. Checks that need the finished song wait for
 * Parser::finish, which runs once after the text. On failure the song is left partly filled.
 */
#include "tools/song_compiler/song_source.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <set>
#include <span>
#include <sstream>

#include "base/float_range.h"
#include "base/numeric.h"
#include "dsp/echo.h"
#include "dsp/master_bus.h"
#include "dsp/reverb.h"
#include "module/code_names.h"
#include "module/instrument.h"
#include "module/song_trailer.h"
#include "module/track_settings.h"
#include "sequencer/pattern_cell.h"
#include "sequencer/song_clock.h"
#include "sequencer/voice.h"
#include "tools/file_io/bounded_file.h"
#include "tools/file_io/printable_text.h"
#include "tools/song_compiler/sample_recipes.h"

namespace zumq {

// Starts from TrackSettings' own defaults and changes the cutoff glide and the chorus values. It
// leaves chorusEnabled alone, so filling in the chorus here does not switch it on.
TrackSettings sourceTrackDefaults() {
    TrackSettings settings;
    settings.cutoffGlide = 0.01f;
    settings.chorusInputGain = 0.5f;
    settings.chorusPhaseOffset = 1.5707964f;  // a quarter turn between the two lines
    // Radians per frame, the unit the 'chorus rate' setting is converted to: 0.0001 * 44100 /
    // 6.2832 is about 0.7 Hz.
    settings.chorusRate = 0.0001f;
    settings.chorusDepth = 0.1f;
    settings.chorusDelay = 441;  // 10 ms
    return settings;
}

// Gives "FILE:LINE: message". The finished string is cleaned as a whole, so the file name goes
// through printableText as well as the message.
std::string placeMessage(const SourcePlace& place, const std::string& message) {
    // Names and tokens come from the file as they stand: control bytes in them must not reach
    // the terminal.
    return printableText(place.file + ":" + std::to_string(place.line) + ": " + message);
}

namespace {

// Compared with the depth of the file that holds the include line. The source itself has depth 0,
// so a chain may go eight files deep below it, and an include found in the eighth is refused.
constexpr int kMaxIncludeDepth = 8;
// At 44100 frames per second, 10 ms are 441 frames.
constexpr double kFramesPerMs = 44.1;

// The line being parsed, split into tokens; a quoted string is one token without its quotes.
struct Line {
    // Must be set before splitLine runs, since its errors are reported at this place.
    SourcePlace place;
    std::vector<std::string> tokens;
    // Runs parallel to tokens, so quoted[i] belongs to tokens[i]. Readers that demand quotes
    // (titles and file names) look here, because the quotes themselves are gone from the token.
    std::vector<bool> quoted;
};

// Appends the tokens of text to line, or returns 0 with error set. Blanks separate tokens, and a
// string ends its token at the closing quote even if no blank follows, so "a"b gives two tokens. A
// line with nothing but blanks or a comment succeeds with no tokens.
int splitLine(const std::string& text, Line& line, std::string& error) {
    size_t i = 0;
    while (i < text.size()) {
        if (line.tokens.size() == kMaxLineTokens) {
            error = placeMessage(line.place, "more than " + std::to_string(kMaxLineTokens) + " values on one line");
            return 0;
        }
        const char c = text[i];
        if (c == ';') break;  // comment to the end of the line
        // The cast matters for UTF-8 text: where char is signed, its bytes above 127 are negative,
        // and std::isspace is undefined for those.
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
            continue;
        }
        if (c == '"') {
            // There are no escapes, so a string runs to the next quote and cannot contain one. A
            // ';' inside it is ordinary text, because the search skips over it.
            const size_t end = text.find('"', i + 1);
            if (end == std::string::npos) {
                error = placeMessage(line.place, "unterminated string");
                return 0;
            }
            // An empty string "" still gives a token, of length 0, so readers that need text have
            // to test for it.
            line.tokens.push_back(text.substr(i + 1, end - i - 1));
            line.quoted.push_back(true);
            i = end + 1;
            continue;
        }
        // A bare token ends at a blank or at ';', so "C-4;lead" gives "C-4" and a comment. A quote
        // in the middle of a bare token is kept as a plain character.
        size_t end = i;
        while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])) && text[end] != ';')
            ++end;
        line.tokens.push_back(text.substr(i, end - i));
        line.quoted.push_back(false);
        i = end;
    }
    return 1;
}

// Accepts a token only when strtod uses all of it and the result is finite, so "1.5x", "inf",
// "nan" and an overflowing "1e999" fail. value may be changed even when the answer is false.
bool parseDouble(const std::string& token, double& value) {
    // Without this an empty token would pass: strtod would stop at its start, which is also its
    // end.
    if (token.empty()) return false;
    char* end = nullptr;
    value = std::strtod(token.c_str(), &end);
    return end == token.c_str() + token.size() && std::isfinite(value);
}

// Accepts a token only when strtol uses all of it. A number too large for long comes back clamped
// to the limit of long, not refused, so the caller's range test has to catch it.
bool parseInteger(const std::string& token, long& value) {
    if (token.empty()) return false;
    char* end = nullptr;
    // The base is chosen by hand so that a leading zero does not mean octal: "010" is ten, "0x1F"
    // is 31. A bare "0x" is read in base 10, stops at the x and fails.
    const int base = (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) ? 16 : 10;
    value = std::strtol(token.c_str(), &end, base);
    return end == token.c_str() + token.size();
}

// Names hold letters, digits and '_' and do not start with a digit. The row, pattern and order
// syntax relies on this: patternLine can cut "bass+12" at the sign because no name contains one,
// and a token with '=' cannot be a name.
bool isIdentifier(const std::string& token) {
    if (token.empty() || !(std::isalpha(static_cast<unsigned char>(token[0])) || token[0] == '_')) return false;
    for (char c : token)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    return true;
}

// False for an empty string, so a lone "v" is not taken for a volume with no digits. Signs are
// refused too, so "-1" is not a row number.
bool allDigits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// Picks by the first letter alone: "an instrument", "a track". what must not be a null pointer.
std::string article(const char* what) {
    const char c = what[0];
    return std::string(c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u' ? "an " : "a ") + what;
}

// Leaves value as it was when the name is not in the table, so callers can test the result and
// report the error in one condition.
bool lookUp(std::span<const CodeName> names, const std::string& name, int& value) {
    const int code = codeOfName(names, name);
    if (code < 0) return false;
    value = code;
    return true;
}

// Joins the table's names with commas for messages, so that an error lists the choices the table
// really offers.
std::string namesOf(std::span<const CodeName> table) {
    std::string names;
    for (const CodeName& entry : table) names += (names.empty() ? "" : ", ") + std::string(entry.name);
    return names;
}

// A synth preset as a new instrument starts it: both envelopes open and sustained, full LFO
// depths, the envelopes as plain gains of their oscillators.
SynthPreset defaultSynthPreset() {
    SynthPreset p;
    // Envelope times are in units of 1024 frames, as Parser::envelope stores them: 0.1 is 102
    // frames or about 2.3 ms, and a release of 4.0 is 4096 frames or about 93 ms.
    p.env1Attack = p.env2Attack = 0.1f;
    p.env1Sustain = p.env2Sustain = 1.0f;
    p.env1Release = p.env2Release = 4.0f;
    p.lfo1Sustain = p.lfo2Sustain = 1.0f;
    // A step of one degree takes 121 + 1 frames, so a cycle is 360 * 122 = 43920 frames, which is
    // 1.004 Hz.
    p.lfo1StepFrames = p.lfo2StepFrames = 121;  // about 1 Hz
    // These four entries stay in force until a 'mod' line overwrites the same source and
    // destination, so silencing one of them takes a 'mod' line with amount 0.
    p.modMatrix[kModEnv1][kModOsc1Volume] = 1.0f;
    p.modMatrix[kModEnv2][kModOsc1Volume] = 1.0f;
    p.modMatrix[kModEnv1][kModOsc2Volume] = 1.0f;
    p.modMatrix[kModEnv2][kModOsc2Volume] = 1.0f;
    p.presetSynthLevel = 1.0f;
    p.drive = 1.0f;
    p.voiceFilterType = 2;
    return p;
}

// A note as other trackers and scores spell it ("A4", "a-4", "Bb4", "c#3") in this language's
// spelling ("A-4", "A#3"), or empty for a token that is no such note.
std::string respelledNote(const std::string& token) {
    // Indexed by letter - 'A', and therefore starts at A although an octave starts at C.
    static constexpr int kSemitones[] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
    if (token.size() < 2 || token.size() > 3) return "";
    const char letter = char(std::toupper(static_cast<unsigned char>(token[0])));
    // A token of two characters has no accidental and counts as a natural note, so "A4" is handled
    // like "A-4".
    const char accidental = token.size() == 3 ? token[1] : '-';
    const char octave = token.back();
    if (letter < 'A' || letter > 'G' || !std::isdigit(static_cast<unsigned char>(octave))) return "";
    if (accidental != '-' && accidental != '#' && accidental != 'b') return "";
    // Octave 0 starts at note 24, so "Bb4" becomes 12 * 6 + 11 - 1 = 82, the key written A#4. A
    // flat on C or a sharp on B moves into the neighbouring octave by the same sum.
    const int note = 12 * (octave - '0' + 2) + kSemitones[letter - 'A'] + (accidental == '#') - (accidental == 'b');
    const std::string written = noteName(note);
    return written == "???" ? "" : written;
}

// Reads one song and is used once: parseText on the source, then finish. It writes through
// references to the caller's song and error, so both must outlive it. Readers return 1, or 0 with
// error_ set, and a 0 is passed straight up to end the parse; there is no recovery to look for
// further errors.
class Parser {
public:
    Parser(SongSource& song, std::string& error, const std::string& fileName)
        : song_(song), error_(error), fileName_(fileName) {}

    int parseText(const std::string& text, const std::string& name, const std::string& folder, int depth);
    int finish();

private:
    // Blocks do not nest, so one value is enough to describe the state. None is the state in which
    // includes, samples and new blocks are accepted.
    enum class Block { None, Song, Instrument, Track, Part, Pattern, Order };

    // Returns 0 so that a reader can report and give up in one statement, "return fail(...)".
    int fail(const Line& line, const std::string& message) {
        error_ = placeMessage(line.place, message);
        return 0;
    }
    // Unlike fail this does not end the parse: the message is collected in the song and reading
    // goes on.
    void warn(const Line& line, const std::string& message) {
        song_.warnings.push_back(placeMessage(line.place, "warning: " + message));
    }
    int parseLine(Line& line, const std::string& folder, int depth);
    int beginBlock(const Line& line);
    int songLine(const Line& line);
    int sampleLine(const Line& line, const std::string& folder);
    int instrumentLine(const Line& line);
    int synthLine(const Line& line, InstrumentSource& instrument, bool& handled);
    int trackLine(const Line& line);
    int partLine(const Line& line);
    int rowLine(const Line& line, PartSource& part);
    int commandToken(const Line& line, const std::string& token, uint8_t& code, uint8_t& param);
    int patternLine(const Line& line);
    int orderLine(const Line& line);

    // Value readers: the token at index i of line, with a range; they report errors themselves.
    int number(const Line& line, size_t i, double low, double high, double& value, const char* what);
    // The range is tested on the double, before rounding, which is the difference from numberIn.
    int numberF(const Line& line, size_t i, double low, double high, float& value, const char* what) {
        double v = 0.0;
        if (!number(line, i, low, high, v, what)) return 0;
        value = roundToFloat(v);
        return 1;
    }
    // A setting stored as a float field of the module: checked, after rounding, against the range
    // the field's record gives it, so that the loader takes every value the compiler writes.
    int numberIn(const Line& line, size_t i, const FloatRange& range, float& value, const char* what);
    int integer(const Line& line, size_t i, long low, long high, long& value, const char* what);
    // The cast loses nothing as long as the caller's low and high both fit in 32 bits.
    int integer32(const Line& line, size_t i, long low, long high, int32_t& value, const char* what) {
        long v = 0;
        if (!integer(line, i, low, high, v, what)) return 0;
        value = static_cast<int32_t>(v);
        return 1;
    }
    int integerInt(const Line& line, size_t i, long low, long high, int& value, const char* what) {
        long v = 0;
        if (!integer(line, i, low, high, v, what)) return 0;
        value = static_cast<int>(v);
        return 1;
    }
    // Counts the values after the setting's word. A setting with a fixed form calls this first, so
    // surplus values are refused instead of being ignored.
    int arity(const Line& line, size_t count) {
        if (line.tokens.size() == count + 1) return 1;
        return fail(line, "'" + line.tokens[0] + "' takes " + std::to_string(count) + " value" +
                              (count == 1 ? "" : "s") + ", found " + std::to_string(line.tokens.size() - 1));
    }
    int newName(const Line& line, size_t i, const char* what);
    int findName(const std::map<std::string, int>& names, const Line& line, size_t i, const char* what, int& index);
    int envelope(const Line& line, size_t first, float& attack, float& decay, float& sustain, float& release);
    // The instruments defined so far, in order, for messages.
    std::string instrumentList() const {
        std::string list;
        for (const InstrumentSource& instrument : song_.instruments) list += (list.empty() ? "" : ", ") + instrument.name;
        return list.empty() ? "none defined" : list;
    }

    SongSource& song_;
    // The caller's string. It has a meaning only after a reader has returned 0.
    std::string& error_;
    std::string fileName_;  // of the file parsing started with
    Block block_ = Block::None;
    // The line that opened the current block, for the message about a missing 'end', which is
    // found out only at the end of a file.
    SourcePlace blockPlace_;
    bool songSeen_ = false;
    // A value of -1 means that this side was not given in rows, so finish leaves its delay alone.
    double echoRows_[2] = {-1.0, -1.0};  // echo delays given in rows, resolved at the end
    SourcePlace echoRowsPlace_;
    bool orderSeen_ = false;
    // It is -1 when the part header has no 'inst'; a note then carries an instrument only if its
    // row names one.
    int defaultInstrument_ = -1;  // of the part being read
    // Has one flag for each row of the part being read. Rows copied from another part are not
    // flagged, so they may be replaced by a row line, once.
    std::vector<bool> rowWritten_;
    // Names map to positions in the song's vectors. Indices are kept because a pointer or
    // reference would dangle when a vector grows.
    std::map<std::string, int> sampleNames_, instrumentNames_, trackNames_, partNames_, patternNames_;
    // Keys are a kind and a name, such as "part:bass", so a part and a track may share a name
    // while two parts may not.
    std::set<std::string> namesSeen_;
    // Compared with kMaxSongSourceBytes to work out how much an included file may still add.
    size_t textBytes_ = 0;  // of the source and the files included so far
    // Counts include lines over the whole song and does not go down when a file ends; the depth
    // limit alone would not stop many includes side by side.
    int includes_ = 0;
};

// Both ends of the range are allowed. An index past the last token is reported as a missing value,
// so the loops over key and value pairs can pass i + 1 without testing it first. value may already
// be overwritten when the range test fails.
int Parser::number(const Line& line, size_t i, double low, double high, double& value, const char* what) {
    if (i >= line.tokens.size()) return fail(line, std::string("missing ") + what);
    if (!parseDouble(line.tokens[i], value))
        return fail(line, std::string(what) + " '" + line.tokens[i] + "' is not a number");
    if (value < low || value > high) {
        std::ostringstream s;
        s << what << " " << line.tokens[i] << " is outside " << low << " .. " << high;
        return fail(line, s.str());
    }
    return 1;
}

int Parser::numberIn(const Line& line, size_t i, const FloatRange& range, float& value, const char* what) {
    double v = 0.0;
    // The infinite bounds switch off the range test on the double, leaving the decision to
    // inFloatRange on the rounded value.
    if (!number(line, i, -HUGE_VAL, HUGE_VAL, v, what)) return 0;
    value = roundToFloat(v);
    if (inFloatRange(range, value)) return 1;
    std::ostringstream s;
    s << what << " " << line.tokens[i] << " is outside " << range.low << " .. " << range.high;
    // An excluded end has to be spelled out, or the message would call a value equal to that end
    // outside a range that seems to include it.
    if (range.lowExcluded && range.highExcluded)
        s << " (both ends excluded)";
    else if (range.lowExcluded || range.highExcluded)
        s << " (" << (range.lowExcluded ? range.low : range.high) << " excluded)";
    return fail(line, s.str());
}

// Works like number for whole numbers, decimal or with 0x, both ends included. Text such as "4.0"
// is refused as not whole.
int Parser::integer(const Line& line, size_t i, long low, long high, long& value, const char* what) {
    if (i >= line.tokens.size()) return fail(line, std::string("missing ") + what);
    if (!parseInteger(line.tokens[i], value))
        return fail(line, std::string(what) + " '" + line.tokens[i] + "' is not a whole number");
    if (value < low || value > high)
        return fail(line, std::string(what) + " " + line.tokens[i] + " is outside " + std::to_string(low) + " .. " +
                              std::to_string(high));
    return 1;
}

// Checks that token i may name a new thing of kind what and records it as used. It does not give
// the name an index: the caller must also enter it in the matching map, or findName will not find
// it.
int Parser::newName(const Line& line, size_t i, const char* what) {
    if (i >= line.tokens.size()) return fail(line, std::string("missing ") + what + " name");
    const std::string& name = line.tokens[i];
    if (!isIdentifier(name)) return fail(line, std::string(what) + " name '" + name + "' is not a plain name");
    // These words have a meaning where names are written. After a note, rowLine looks for an
    // instrument name before it looks for a command, so an instrument called "stop" would swallow
    // the command; 'mute' and 'only' would be unclear in the same way in an order line.
    static const char* kReserved[] = {"off", "legato", "stop", "volreset", "loopstart", "end", "mute", "only"};
    for (const char* word : kReserved)
        if (name == word) return fail(line, "'" + name + "' is a reserved word and cannot name " + article(what));
    // An instrument named "v64" would be taken for the instrument where a row means a volume, and
    // a track named "x4" would read as a repeat in an order line. A single letter such as "v" is
    // still a usable name.
    if ((name[0] == 'v' || name[0] == 'r' || name[0] == 'p' || name[0] == 'x') && allDigits(name.substr(1)))
        return fail(line, "'" + name + "' reads as a volume, release, pan or repeat and cannot name " + article(what));
    const std::string key = std::string(what) + ":" + name;  // each kind of thing has its own names
    if (namesSeen_.count(key)) return fail(line, std::string("a second ") + what + " named '" + name + "'");
    namesSeen_.insert(key);
    return 1;
}

// Looks up a name that an earlier line must have defined. index is written on success only, so a
// caller's -1 survives a failure. The address of names tells whether instruments are meant, and
// then the message lists them.
int Parser::findName(const std::map<std::string, int>& names, const Line& line, size_t i, const char* what,
                     int& index) {
    if (i >= line.tokens.size()) return fail(line, std::string("missing ") + what + " name");
    const auto found = names.find(line.tokens[i]);
    if (found == names.end()) {
        std::string message = std::string("unknown ") + what + " '" + line.tokens[i] + "'";
        // Names of instruments are the ones written in rows: list them.
        if (&names == &instrumentNames_) message += " (instruments: " + instrumentList() + ")";
        return fail(line, message);
    }
    index = found->second;
    return 1;
}

// Attack, decay and release in milliseconds, sustain 0..1; stored in units of 1024 frames.
int Parser::envelope(const Line& line, size_t first, float& attack, float& decay, float& sustain, float& release) {
    // The four values are read in the order attack, decay, sustain, release from token first on.
    // The times go through doubles because they are converted before they are stored, while
    // sustain is stored as written.
    double a = 0, d = 0, r = 0;
    if (!number(line, first, 0, 60000, a, "attack (ms)") || !number(line, first + 1, 0, 60000, d, "decay (ms)") ||
        !numberIn(line, first + 2, kSustainRange, sustain, "sustain") ||
        !number(line, first + 3, 0, 60000, r, "release (ms)"))
        return 0;
    // An attack of 1000 ms is 44100 frames, stored as 44100 / 1024 = 43.07.
    attack = roundToFloat(a * kFramesPerMs / 1024.0);
    decay = roundToFloat(d * kFramesPerMs / 1024.0);
    release = roundToFloat(r * kFramesPerMs / 1024.0);
    return 1;
}

// Reads one text, the source or an included file, line by line; parseLine calls it again for an
// include. name appears in messages, and folder is where relative paths in this text start. The
// block state is shared between the calls.
int Parser::parseText(const std::string& text, const std::string& name, const std::string& folder, int depth) {
    // Added before the lines are read, so that an include inside this text already sees the space
    // the text takes.
    textBytes_ += text.size();
    std::string raw;
    int lineNumber = 0;
    for (size_t start = 0; start < text.size();) {
        // Turns "no further newline" into the end of the text, so a last line without a newline is
        // still read. start then passes the end and the loop stops.
        const size_t newline = std::min(text.find('\n', start), text.size());
        raw.assign(text, start, newline - start);
        start = newline + 1;
        ++lineNumber;
        // Accepts files with CR LF line ends; otherwise the CR could end up in a message or a
        // quoted string left open.
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        // A NUL would end a name where the system reads it, so that the file opened is not the
        // one the text names.
        if (const size_t nul = raw.find('\0'); nul != std::string::npos) {
            // The column counts bytes from 1.
            error_ = placeMessage({name, lineNumber}, "a NUL byte at column " + std::to_string(nul + 1) +
                                                          " (a song source is text)");
            return 0;
        }
        // Editors that save UTF-8 may begin the file with a byte-order mark; it is not text.
        if (lineNumber == 1 && raw.compare(0, 3, "\xEF\xBB\xBF") == 0) raw.erase(0, 3);
        // A new Line for each pass, since splitLine appends to what is there.
        Line line;
        line.place = {name, lineNumber};
        if (!splitLine(raw, line, error_)) return 0;
        // Blank and comment lines stop here, so the readers below can use tokens[0] without a
        // test.
        if (line.tokens.empty()) continue;
        if (!parseLine(line, folder, depth)) return 0;
    }
    return 1;
}

// Sends a line where it belongs. Outside a block it deals with include and sample itself and
// leaves other words to beginBlock; inside a block it handles 'end' and gives the rest to the
// block's reader. An include inside a block is therefore refused by that reader as an unknown
// word.
int Parser::parseLine(Line& line, const std::string& folder, int depth) {
    const std::string& word = line.tokens[0];
    if (block_ == Block::None) {
        if (word == "include") {
            // The size is tested first because quoted[1] exists only when there is a second token.
            if (line.tokens.size() != 2 || !line.quoted[1]) return fail(line, "include takes one quoted file name");
            if (line.tokens[1].empty()) return fail(line, "include needs a file name, not an empty one");
            if (depth >= kMaxIncludeDepth) return fail(line, "includes nest too deeply (a file includes itself?)");
            // Includes that fan out (a file including the next ten times over) would read without end.
            if (++includes_ > kMaxIncludes)
                return fail(line, "more than " + std::to_string(kMaxIncludes) + " includes in the song");
            // A relative path starts at the folder of the file holding the line, not at the
            // program's working directory, so a set of files can be moved together.
            const std::string path = line.tokens[1][0] == '/' ? line.tokens[1] : folder + "/" + line.tokens[1];
            // Noted before reading, so the list also names a file that cannot be read.
            song_.files.push_back(path);
            std::string content, reason;
            // The comparison keeps the unsigned subtraction from wrapping: parseSongText accepts
            // text of any length, so textBytes_ may already be past the limit.
            const size_t room = textBytes_ < kMaxSongSourceBytes ? kMaxSongSourceBytes - textBytes_ : 0;
            // An included file must be a regular file, whatever kinds parseSongFile was told to
            // accept for the source.
            if (!readFileBounded(path, room, content, reason, FileKinds::RegularOnly)) {
                if (reason == path + ": " + tooLargeReason(room))
                    return fail(line, "included file '" + line.tokens[1] + "' brings the song's text past " +
                                          std::to_string(kMaxSongSourceBytes) + " bytes (the source and its includes together)");
                // Cuts the leading "PATH: " off the reason, since the message has already named
                // the file. This relies on readFileBounded starting its reason that way.
                return fail(line, "cannot read included file '" + line.tokens[1] + "': " + reason.substr(path.size() + 2));
            }
            const size_t slash = path.find_last_of('/');
            // For a file in the root folder such as "/a.inc" this is the empty string, and adding
            // "/" and a name to it still gives a correct path.
            const std::string innerFolder = slash == std::string::npos ? "." : path.substr(0, slash);
            // The path is passed as the name, so errors inside the included file are reported at
            // its own lines.
            if (!parseText(content, path, innerFolder, depth + 1)) return 0;
            // An include is read with no block open, so a block open now was started in that file
            // or one it included. It may not run on into the including file.
            if (block_ != Block::None) {
                error_ = placeMessage(blockPlace_, "block is not closed with 'end' before its file ends");
                return 0;
            }
            return 1;
        }
        if (word == "sample") return sampleLine(line, folder);
        return beginBlock(line);
    }
    // Tested before the block readers see the line, which is why "end" is a reserved name: a
    // pattern line for a track of that name would close the block.
    if (word == "end") {
        if (line.tokens.size() != 1) return fail(line, "'end' takes no values");
        block_ = Block::None;
        return 1;
    }
    switch (block_) {
        case Block::Song: return songLine(line);
        case Block::Instrument: return instrumentLine(line);
        case Block::Track: return trackLine(line);
        // A part's rows go to the newest part. The other readers also work on the last element of
        // their vector, which is right because no second entry can be added while the block is
        // open.
        case Block::Part: return rowLine(line, song_.parts.back());
        case Block::Pattern: return patternLine(line);
        case Block::Order: return orderLine(line);
        case Block::None: break;
    }
    return 1;
}

// Checks the header of a block, appends an entry to the song, enters its name in the map and sets
// block_, after which the following lines fill the entry in place. block_ is set last, when
// nothing can fail any more. A part is left to partLine.
int Parser::beginBlock(const Line& line) {
    const std::string& word = line.tokens[0];
    blockPlace_ = line.place;
    if (word == "song") {
        if (songSeen_) return fail(line, "a second 'song' block");
        if (line.tokens.size() != 1) return fail(line, "'song' takes no values");
        songSeen_ = true;
        block_ = Block::Song;
        return 1;
    }
    if (word == "instrument") {
        if (line.tokens.size() != 2) return fail(line, "'instrument' takes one name");
        if (!newName(line, 1, "instrument")) return 0;
        // Numbers therefore end at 127 and stay clear of 255, which a cell uses for "no
        // instrument".
        if (song_.instruments.size() >= 128) return fail(line, "more than 128 instruments");
        InstrumentSource instrument;
        instrument.name = line.tokens[1];
        instrument.place = line.place;
        // The size before push_back is the index the new entry will have. The same holds for the
        // maps of tracks, patterns, parts and samples.
        instrument.number = static_cast<int>(song_.instruments.size());
        // The synth is filled in even if the block turns out to have slots only; hasSynth tells
        // whether a synth setting was written.
        instrument.synth = defaultSynthPreset();
        instrumentNames_[instrument.name] = instrument.number;
        song_.instruments.push_back(instrument);
        block_ = Block::Instrument;
        return 1;
    }
    if (word == "track") {
        if (line.tokens.size() != 2) return fail(line, "'track' takes one name");
        // By the time a part refers to a track, the track's column counts are final, and rowLine
        // can check rows against them.
        if (!song_.parts.empty()) return fail(line, "tracks must come before the first part");
        if (!newName(line, 1, "track")) return 0;
        if (song_.tracks.size() >= 16) return fail(line, "more than 16 tracks");
        TrackSource track;
        track.name = line.tokens[1];
        track.place = line.place;
        trackNames_[track.name] = static_cast<int>(song_.tracks.size());
        song_.tracks.push_back(track);
        block_ = Block::Track;
        return 1;
    }
    if (word == "part") return partLine(line);
    if (word == "pattern") {
        // The four-token form is tested by its third word as well, so "pattern a row 8" is refused
        // here rather than read as a row count.
        if (line.tokens.size() != 2 && !(line.tokens.size() == 4 && line.tokens[2] == "rows"))
            return fail(line, "write 'pattern NAME' or 'pattern NAME rows N'");
        if (!newName(line, 1, "pattern")) return 0;
        if (song_.patterns.size() >= 128) return fail(line, "more than 128 patterns");
        PatternSource pattern;
        pattern.name = line.tokens[1];
        pattern.place = line.place;
        if (line.tokens.size() == 4) {
            long rows = 0;
            if (!integer(line, 3, 1, 128, rows, "row count")) return 0;
            pattern.rows = static_cast<int>(rows);
        }
        patternNames_[pattern.name] = static_cast<int>(song_.patterns.size());
        song_.patterns.push_back(pattern);
        block_ = Block::Pattern;
        return 1;
    }
    if (word == "order") {
        if (orderSeen_) return fail(line, "a second 'order' block");
        if (line.tokens.size() != 1) return fail(line, "'order' takes no values");
        orderSeen_ = true;
        block_ = Block::Order;
        return 1;
    }
    // An 'end' that closes something has been handled in parseLine, so one arriving here is a
    // stray.
    if (word == "end") return fail(line, "'end' without an open block");
    return fail(line, "unknown statement '" + word +
                          "' (expected song, sample, instrument, track, part, pattern, order or include)");
}

// Reads one setting of the song block into song_.global, or into the title and author. Settings
// that depend on one another may come in either order, because what links them is worked out in
// finish.
int Parser::songLine(const Line& line) {
    GlobalSource& g = song_.global;
    const std::string& word = line.tokens[0];
    if (word == "title" || word == "author") {
        if (line.tokens.size() != 2 || !line.quoted[1]) return fail(line, word + " takes one quoted text");
        if (!isStorableName(line.tokens[1]))
            return fail(line, word + " must be printable UTF-8 of at most " + std::to_string(kMaxTrailerText) + " bytes");
        (word == "title" ? song_.title : song_.author) = line.tokens[1];
        return 1;
    }
    if (word == "tempo") {
        g.tempoPlace = line.place;
        return arity(line, 1) && integer32(line, 1, kMinCommandTempo, kMaxCommandTempo, g.tempo, "tempo");
    }
    if (word == "rows_per_beat") {
        g.rowsPerBeatPlace = line.place;
        return arity(line, 1) && integer32(line, 1, 1, kMaxRowsPerBeat, g.rowsPerBeat, "rows per beat");
    }
    if (word == "master_volume") return arity(line, 1) && numberIn(line, 1, kMasterVolumeRange, g.masterVolume, "master volume");
    if (word == "echo_delay") {
        if (!arity(line, 2)) return 0;
        // "3rows" is three rows at the song's starting tempo (a row lasts framesPerRow + 1 frames).
        int32_t* delays[2] = {&g.echoDelayLeft, &g.echoDelayRight};
        // The sides are read independently, left first, so "3rows 22050" mixes the two units.
        for (int k = 0; k < 2; ++k) {
            std::string token = line.tokens[1 + k];
            const size_t at = token.find("rows");
            // The word must end the token: "3rows" passes, while "3rowsx" goes on to be read as a
            // frame count and fails there.
            if (at != std::string::npos && at + 4 == token.size()) {
                double rows = 0;
                // A negative count must not get through, because a negative entry in echoRows_
                // means that no rows were given.
                if (!parseDouble(token.substr(0, at), rows) || rows < 0)
                    return fail(line, "echo delay '" + token + "' is not a row count");
                // Kept in rows for now, since 'tempo' and 'rows_per_beat' may still follow in the
                // block.
                echoRows_[k] = rows;
                echoRowsPlace_ = line.place;
            } else if (!integer32(line, 1 + k, 0, kMaxEchoDelay, *delays[k], "echo delay (frames)")) {
                return 0;
            }
        }
        return 1;
    }
    if (word == "echo_feedback")
        return arity(line, 2) && numberIn(line, 1, kEchoFeedbackRange, g.echoFeedbackLeft, "echo feedback") &&
               numberIn(line, 2, kEchoFeedbackRange, g.echoFeedbackRight, "echo feedback");
    if (word == "reverb_size") {
        // Naming one of the reverb settings or a comb line switches the reverb on; there is no
        // separate word for it.
        g.reverb = true;
        return arity(line, 1) && integer32(line, 1, 0, 145, g.reverbSize, "reverb size");
    }
    if (word == "reverb_allpass") {
        g.reverb = true;
        return arity(line, 1) && numberIn(line, 1, kReverbAllpassGainRange, g.reverbAllpassGain, "all-pass gain");
    }
    if (word == "reverb_tone") {
        g.reverb = true;
        return arity(line, 2) && numberIn(line, 1, kReverbToneCutoffRange, g.reverbToneCutoff, "tone cutoff") &&
               numberIn(line, 2, kReverbToneResonanceRange, g.reverbToneResonance, "tone resonance");
    }
    if (word == "reverb_spread") {
        g.reverb = true;
        // Read into a long and then narrowed, since the field is a single byte; the range 0 .. 255
        // makes the cast exact.
        long spread = 0;
        if (!arity(line, 1) || !integer(line, 1, 0, 255, spread, "stereo spread")) return 0;
        g.reverbSpread = static_cast<uint8_t>(spread);
        return 1;
    }
    if (word == "comb") {
        g.reverb = true;
        if (!arity(line, 2)) return 0;
        // A comb line adds to the list, unlike the settings around it, which store into one field.
        if (g.combs.size() >= 10) return fail(line, "more than 10 comb lines");
        CombSource comb;
        comb.place = line.place;
        // This bounds the spacing alone. The length together with the stereo spread is tested in
        // finish, because 'reverb_spread' may come later, and comb.place is kept for that message.
        if (!integer32(line, 1, 1, 12400, comb.spacing, "comb spacing") ||
            !numberIn(line, 2, kReverbCombGainRange, comb.gain, "comb gain"))
            return 0;
        g.combs.push_back(comb);
        return 1;
    }
    return fail(line, "unknown song setting '" + word + "'");
}

// Records how a sample is to be made and does no more: no sound is computed and the sample file is
// not opened here.
int Parser::sampleLine(const Line& line, const std::string& folder) {
    // sample NAME recipe RECIPE [key value]... | sample NAME file "PATH" [pitch HZ]
    if (line.tokens.size() < 4) return fail(line, "write 'sample NAME recipe KIND ...' or 'sample NAME file \"PATH\"'");
    if (!newName(line, 1, "sample")) return 0;
    SampleSource sample;
    sample.name = line.tokens[1];
    sample.place = line.place;
    // The first token after "sample NAME recipe KIND", where the pairs of key and value begin.
    size_t i = 4;
    if (line.tokens[2] == "recipe") {
        sample.recipe = line.tokens[3];
        for (; i < line.tokens.size(); i += 2) {
            if (i + 1 >= line.tokens.size()) return fail(line, "recipe setting '" + line.tokens[i] + "' has no value");
            double value = 0;
            if (!parseDouble(line.tokens[i + 1], value))
                return fail(line, "value '" + line.tokens[i + 1] + "' of '" + line.tokens[i] + "' is not a number");
            // The settings are a map, so without this test a second value would silently replace
            // the first.
            if (sample.settings.count(line.tokens[i])) return fail(line, "'" + line.tokens[i] + "' is given twice");
            sample.settings[line.tokens[i]] = value;
        }
        std::string why;
        // Tested now, while the line is at hand, so that an unknown recipe or a bad setting is
        // reported at its own line.
        if (!checkRecipeSettings(sample.recipe, sample.settings, why)) return fail(line, why);
    } else if (line.tokens[2] == "file") {
        if (!line.quoted[3]) return fail(line, "the file name must be quoted");
        if (line.tokens[3].empty()) return fail(line, "the sample needs a file name, not an empty one");
        // Found relative to the folder of the file containing this line, as for an include.
        sample.filePath = line.tokens[3][0] == '/' ? line.tokens[3] : folder + "/" + line.tokens[3];
        song_.files.push_back(sample.filePath);
        // Six tokens with 'pitch', or exactly four. Anything else, including 'pitch' without a
        // number, gives the message below.
        if (line.tokens.size() == 6 && line.tokens[4] == "pitch") {
            if (!number(line, 5, 1, 20000, sample.filePitch, "pitch (Hz)")) return 0;
        } else if (line.tokens.size() != 4) {
            return fail(line, "after the file name only 'pitch HZ' may follow");
        }
    } else {
        return fail(line, "a sample is made by 'recipe' or read from a 'file', not '" + line.tokens[2] + "'");
    }
    sampleNames_[sample.name] = static_cast<int>(song_.samples.size());
    song_.samples.push_back(sample);
    return 1;
}

// Reads one line of an instrument block. Volume, storage, borrowing, sync and slots are handled
// here; other words are offered to synthLine, and a word neither knows is an error. An instrument
// may have both slots and synth settings.
int Parser::instrumentLine(const Line& line) {
    InstrumentSource& ins = song_.instruments.back();
    const std::string& word = line.tokens[0];
    if (word == "volume") return arity(line, 1) && numberIn(line, 1, kInstrumentVolumeRange, ins.volume, "volume");
    if (word == "storage") {
        if (line.tokens.size() < 2) return fail(line, "storage takes full, half or packed");
        const std::string& kind = line.tokens[1];
        if (kind == "full" || kind == "half") {
            if (!arity(line, 1)) return 0;
            ins.storage = kind == "full" ? SampleStorage::Full : SampleStorage::Half;
            return 1;
        }
        if (kind == "packed") {
            ins.storage = SampleStorage::Packed;
            // Without a number packedBits keeps its default, so the count of bits is optional.
            if (line.tokens.size() == 2) return 1;
            return arity(line, 2) && numberF(line, 2, 2, 23.9, ins.packedBits, "packed bits per sample");
        }
        return fail(line, "storage '" + kind + "' is not full, half or packed");
    }
    if (word == "samples_of") {
        if (!arity(line, 1)) return 0;
        int other = -1;
        if (!findName(instrumentNames_, line, 1, "instrument", other)) return 0;
        // The instrument's name was entered when its block began, so findName does find it here
        // and the case needs its own test.
        if (other == ins.number) return fail(line, "an instrument cannot borrow its own samples");
        // Whether the instrument also has slots, or lacks synth settings, cannot be judged yet, as
        // those lines may follow. finish looks at both.
        ins.samplesOf = other;
        return 1;
    }
    if (word == "sync") {
        long rows = 0;
        if (!arity(line, 1) || !integer(line, 1, 1, 32767, rows, "sync rows")) return 0;
        ins.lengthSyncRows = static_cast<int>(rows);
        return 1;
    }
    if (word == "slot") {
        if (ins.slots.size() >= 16) return fail(line, "more than 16 slots");
        SlotSource slot;
        slot.place = line.place;
        if (!findName(sampleNames_, line, 1, "sample", slot.sample)) return 0;
        // The step is taken inside the loop because the settings differ in length: "gain 0.5" has
        // two tokens, "loop forward 100 2000" has four.
        for (size_t i = 2; i < line.tokens.size();) {
            const std::string& key = line.tokens[i];
            if (key == "loop") {
                if (i + 1 >= line.tokens.size()) return fail(line, "loop takes none or forward");
                if (line.tokens[i + 1] == "none") {
                    slot.loopMode = 0;
                    i += 2;
                } else if (line.tokens[i + 1] == "forward") {
                    slot.loopMode = 1;
                    i += 2;
                    // The two bounds are optional and are taken only as a pair. After "loop
                    // forward 100 root C-4" the 100 is left over and is then refused as an unknown
                    // setting.
                    if (i + 1 < line.tokens.size() && allDigits(line.tokens[i]) && allDigits(line.tokens[i + 1])) {
                        if (!integer32(line, i, 0, 0x7FFFFFFF, slot.loopStart, "loop start") ||
                            !integer32(line, i + 1, 1, 0x7FFFFFFF, slot.loopEnd, "loop end"))
                            return 0;
                        // Loops of no length are refused as well as reversed ones: equal bounds
                        // fail.
                        if (slot.loopStart >= slot.loopEnd) return fail(line, "loop start must be before loop end");
                        i += 2;
                    }
                } else {
                    return fail(line, "loop '" + line.tokens[i + 1] + "' is not none or forward");
                }
                continue;
            }
            if (i + 1 >= line.tokens.size()) return fail(line, "slot setting '" + key + "' has no value");
            if (key == "root") {
                slot.rootNote = parseNoteName(line.tokens[i + 1]);
                // parseNoteName gives a negative number for text that is not a note. The upper
                // test keeps out 120 and above, which cells use for note-off and an empty column.
                if (slot.rootNote < 0 || slot.rootNote > 119)
                    return fail(line, "root '" + line.tokens[i + 1] + "' is not a note like C-4 or F#2");
            } else if (key == "tune") {
                int32_t tune = 0;
                if (!integer32(line, i + 1, -128, 127, tune, "tune (1/128 semitone)")) return 0;
                slot.fineTune = tune;
                // Tells a written "tune 0" apart from no tune at all.
                slot.tuneGiven = true;
            } else if (key == "gain") {
                if (!numberIn(line, i + 1, kSlotGainRange, slot.gain, "slot gain")) return 0;
            } else if (key == "sweep") {
                if (!numberF(line, i + 1, -1, 1, slot.cutoffSweep, "cutoff sweep")) return 0;
            } else {
                return fail(line, "unknown slot setting '" + key + "' (root, tune, gain, sweep, loop)");
            }
            i += 2;
        }
        ins.slots.push_back(slot);
        return 1;
    }
    bool handled = false;
    if (!synthLine(line, ins, handled)) return 0;
    if (handled) {
        // Set after a synth line was read without error. finish requires it of an instrument that
        // borrows samples.
        ins.hasSynth = true;
        return 1;
    }
    return fail(line, "unknown instrument setting '" + word + "'");
}

// Reads one synth setting into the instrument's preset. Two results come back: the return value
// says whether there was an error, and handled whether the word was a synth setting at all. An
// unknown word returns 1 with handled false and leaves the message to the caller.
int Parser::synthLine(const Line& line, InstrumentSource& ins, bool& handled) {
    SynthPreset& p = ins.synth;
    const std::string& word = line.tokens[0];
    handled = true;
    if (word == "osc1" || word == "osc2") {
        const bool first = word == "osc1";
        int wave = 0;
        // The size test comes first, so a missing wave name gives the list of waves and does not
        // read past the tokens.
        if (line.tokens.size() < 2 || !lookUp(waveNames(), line.tokens[1], wave))
            return fail(line, word + " wave must be one of " + namesOf(waveNames()));
        (first ? p.osc1Wave : p.osc2Wave) = static_cast<uint8_t>(wave);
        for (size_t i = 2; i < line.tokens.size(); i += 2) {
            const std::string& key = line.tokens[i];
            if (key == "shape") {
                if (!numberF(line, i + 1, -16, 16, first ? p.osc1Shape : p.osc2Shape, "shape")) return 0;
            } else if (key == "offset" && !first) {
                if (!numberF(line, i + 1, -64, 64, p.osc2OffsetA, "offset")) return 0;
            } else if (key == "offset2" && !first) {
                if (!numberF(line, i + 1, -64, 64, p.osc2OffsetB, "offset")) return 0;
            } else {
                return fail(line, "unknown " + word + " setting '" + key + "'");
            }
        }
        return 1;
    }
    if (word == "sub") {
        if (!arity(line, 1) || !numberF(line, 1, 0, 4, p.subLevel, "sub level")) return 0;
        // Writing a level switches the sub oscillator on, even with level 0.
        p.subEnabled = 1;
        return 1;
    }
    if (word == "vfilter") {
        int type = 0;
        if (line.tokens.size() < 2 || !lookUp(voiceFilterNames(), line.tokens[1], type))
            return fail(line, "vfilter type must be one of " + namesOf(voiceFilterNames()));
        p.voiceFilterType = static_cast<int8_t>(type);
        for (size_t i = 2; i < line.tokens.size(); i += 2) {
            if (line.tokens[i] == "cutoff") {
                if (!numberF(line, i + 1, 0, 1, p.cutoffBase, "voice cutoff")) return 0;
            } else if (line.tokens[i] == "resonance") {
                if (!numberF(line, i + 1, 0, 1, p.resonanceBase, "voice resonance")) return 0;
            } else {
                return fail(line, "unknown vfilter setting '" + line.tokens[i] + "'");
            }
        }
        return 1;
    }
    if (word == "env1") return arity(line, 4) && envelope(line, 1, p.env1Attack, p.env1Decay, p.env1Sustain, p.env1Release);
    if (word == "env2") return arity(line, 4) && envelope(line, 1, p.env2Attack, p.env2Decay, p.env2Sustain, p.env2Release);
    if (word == "lfo1" || word == "lfo2") {
        const bool first = word == "lfo1";
        // Either the rate alone or the rate and four envelope values; a shorter envelope is
        // refused.
        if (line.tokens.size() != 2 && line.tokens.size() != 6)
            return fail(line, word + " takes a rate in Hz, optionally followed by its depth envelope");
        double hz = 0;
        // The top rate is one degree per frame, 44100 / 360 = 122.5 Hz, which gives a step of 0.
        // At 2 Hz, 44100 / 720 = 61.25 rounds to 61, so the step is 60 and the real rate about
        // 2.008 Hz.
        if (!number(line, 1, 0.001, 122.5, hz, "LFO rate (Hz)")) return 0;
        // One degree every stepFrames + 1 frames: a cycle lasts 360 (stepFrames + 1) frames.
        const int32_t stepFrames = std::max(0, roundToInt32(44100.0 / (360.0 * hz)) - 1);
        (first ? p.lfo1StepFrames : p.lfo2StepFrames) = stepFrames;
        (first ? p.lfo1RateSetting : p.lfo2RateSetting) = roundToFloat(hz);
        if (line.tokens.size() == 6) {
            if (first) return envelope(line, 2, p.lfo1Attack, p.lfo1Decay, p.lfo1Sustain, p.lfo1Release);
            return envelope(line, 2, p.lfo2Attack, p.lfo2Decay, p.lfo2Sustain, p.lfo2Release);
        }
        return 1;
    }
    if (word == "mod") {
        if (!arity(line, 3)) return 0;
        int source = 0, destination = 0;
        if (!lookUp(modSourceNames(), line.tokens[1], source))
            return fail(line, "modulation source must be one of " + namesOf(modSourceNames()));
        if (!lookUp(modDestinationNames(), line.tokens[2], destination))
            return fail(line, "modulation destination must be one of " + namesOf(modDestinationNames()));
        // Replaces one entry of the matrix and leaves the others, among them the four that
        // defaultSynthPreset sets.
        return numberF(line, 3, -64, 64, p.modMatrix[source][destination], "modulation amount");
    }
    if (word == "glide") {
        double glide = 0;
        if (!arity(line, 1) || !number(line, 1, 0, 1, glide, "glide (steps per frame)")) return 0;
        // Fixed point with 32 fraction bits: 0.5 becomes 2147483648. A glide of 1 becomes
        // 4294967296, which no longer fits in 32 bits, hence the 64-bit type. glideSetting keeps
        // the value as it was written.
        p.glideStep = static_cast<uint64_t>(roundToInt64(glide * 4294967296.0));
        p.glideSetting = roundToFloat(glide);
        return 1;
    }
    if (word == "level") return arity(line, 1) && numberF(line, 1, 0, 4, p.presetSynthLevel, "synth level");
    if (word == "drive") return arity(line, 1) && numberF(line, 1, 0, 64, p.drive, "drive");
    if (word == "combine") {
        int mode = 0;
        if (!arity(line, 1) || !lookUp(combineModeNames(), line.tokens[1], mode))
            return fail(line, "combine must be one of " + namesOf(combineModeNames()));
        p.combineMode = static_cast<int8_t>(mode);
        return 1;
    }
    // Reached when no word matched. This is not an error here, so the result is 1.
    handled = false;
    return 1;
}

// Reads one line of a track block into the track's settings. Settings with several named values
// take them as pairs of key and value in free order, and those left out keep what the track had.
int Parser::trackLine(const Line& line) {
    TrackSettings& t = song_.tracks.back().settings;
    const std::string& word = line.tokens[0];
    int count = 0;
    if (word == "columns") {
        // The count is read as an int and then narrowed. It limits how many notes a row of this
        // track's parts may hold, as the command count does for commands.
        if (!arity(line, 1) || !integerInt(line, 1, 1, kCellNoteColumns, count, "note columns")) return 0;
        t.noteColumnCount = static_cast<int8_t>(count);
        return 1;
    }
    if (word == "commands") {
        if (!arity(line, 1) || !integerInt(line, 1, 1, kCellCommandColumns, count, "command columns")) return 0;
        t.commandColumnCount = static_cast<int8_t>(count);
        return 1;
    }
    if (word == "polyphony") {
        if (!arity(line, 1) || !integerInt(line, 1, 1, kVoicesPerTrack, count, "polyphony")) return 0;
        t.polyphony = static_cast<uint8_t>(count);
        return 1;
    }
    if (word == "gain") return arity(line, 1) && numberIn(line, 1, kTrackGainRange, t.trackGain, "track gain");
    if (word == "pan") return arity(line, 1) && numberIn(line, 1, kTrackPanRange, t.trackPan, "pan");
    if (word == "eq")
        return arity(line, 3) && numberIn(line, 1, kBandGainRange, t.lowGain, "low gain") &&
               numberIn(line, 2, kBandGainRange, t.midGain, "mid gain") && numberIn(line, 3, kBandGainRange, t.highGain, "high gain");
    if (word == "filter") {
        int kind = 0;
        if (line.tokens.size() < 2 || !lookUp(trackFilterKindNames(), line.tokens[1], kind))
            return fail(line, "filter kind must be one of " + namesOf(trackFilterKindNames()));
        t.filterKind = kind;
        for (size_t i = 2; i < line.tokens.size(); i += 2) {
            const std::string& key = line.tokens[i];
            if (key == "cutoff") {
                if (!numberIn(line, i + 1, kCutoffTargetRange, t.cutoffTarget, "cutoff")) return 0;
            } else if (key == "glide") {
                if (!numberIn(line, i + 1, kCutoffGlideRange, t.cutoffGlide, "cutoff glide")) return 0;
            } else if (key == "resonance") {
                if (!integer32(line, i + 1, 0, 127, t.resonance, "resonance")) return 0;
            } else {
                return fail(line, "unknown filter setting '" + key + "' (cutoff, glide, resonance)");
            }
        }
        return 1;
    }
    if (word == "cutoff_lfo") {
        double hz = 0;
        // The rate and depth are both read before the mode is switched on below.
        if (!arity(line, 2) || !number(line, 1, 0.0001, 100, hz, "cutoff LFO rate (Hz)") ||
            !numberF(line, 2, 0, 127, t.cutoffLfoDepth, "cutoff LFO depth"))
            return 0;
        t.cutoffLfoMode = 1;
        // Degrees per frame: 1 Hz is 360 / 44100 = 0.00816.
        t.cutoffLfoSpeed = roundToFloat(hz * 360.0 / 44100.0);
        return 1;
    }
    if (word == "clip") {
        if (!arity(line, 2) || !numberIn(line, 1, kClipRange, t.clipThreshold, "clip threshold") ||
            !numberIn(line, 2, kClipRange, t.clipLevel, "clip level"))
            return 0;
        t.clipEnabled = 1;
        return 1;
    }
    if (word == "chorus") {
        // The word alone is enough: "chorus" with no pairs switches it on with the values already
        // in the settings.
        t.chorusEnabled = 1;
        for (size_t i = 1; i < line.tokens.size(); i += 2) {
            const std::string& key = line.tokens[i];
            double v = 0;
            if (key == "gain") {
                if (!numberIn(line, i + 1, kChorusInputGainRange, t.chorusInputGain, "chorus gain")) return 0;
            } else if (key == "offset") {
                if (!number(line, i + 1, 0, 360, v, "chorus phase offset (degrees)")) return 0;
                // Degrees become radians, so 90 is stored as 1.5708.
                t.chorusPhaseOffset = roundToFloat(v * 6.283185307179586 / 360.0);
                // A full turn is the same phase as none, so 360 degrees, and values that round up
                // to a full turn, are stored as 0. This keeps the stored phase below one turn.
                if (t.chorusPhaseOffset >= 6.2831855f) t.chorusPhaseOffset = 0.0f;
            } else if (key == "rate") {
                if (!number(line, i + 1, 0.0001, 50, v, "chorus rate (Hz)")) return 0;
                // Radians per frame: 1 Hz is 6.2832 / 44100 = 0.0001425.
                t.chorusRate = roundToFloat(v * 6.283185307179586 / 44100.0);
            } else if (key == "depth") {
                if (!numberIn(line, i + 1, kChorusDepthRange, t.chorusDepth, "chorus depth")) return 0;
            } else if (key == "feedback") {
                if (!numberIn(line, i + 1, kChorusFeedbackRange, t.chorusFeedback, "chorus feedback")) return 0;
            } else if (key == "delay") {
                if (!number(line, i + 1, 0, 370, v, "chorus delay (ms)")) return 0;
                t.chorusDelay = roundToInt32(v * kFramesPerMs);
            } else {
                return fail(line, "unknown chorus setting '" + key + "' (gain, offset, rate, depth, feedback, delay)");
            }
        }
        return 1;
    }
    if (word == "reverb") return arity(line, 1) && numberIn(line, 1, kSendRange, t.reverbSend, "reverb send");
    if (word == "echo") {
        double send = 0;
        if (!arity(line, 1) || !number(line, 1, 0, 1, send, "echo send")) return 0;
        // The track setting is scaled to 0 .. 127, so 0.25 becomes 32. The 'echo' command in a row
        // is scaled to 0 .. 255 instead.
        t.echoSendByte = roundToInt32(send * 127.0);
        return 1;
    }
    return fail(line, "unknown track setting '" + word + "'");
}

// Reads a part's header and opens its block. The part leaves here with exactly part.rows cells,
// empty or copied from the 'from' part, which is what lets rowLine store by row number.
int Parser::partLine(const Line& line) {
    // part NAME track TRACK [rows N] [inst INSTRUMENT] [from PART [transpose N]]
    if (line.tokens.size() < 4 || line.tokens[2] != "track") return fail(line, "write 'part NAME track TRACK ...'");
    if (!newName(line, 1, "part")) return 0;
    PartSource part;
    part.name = line.tokens[1];
    part.place = line.place;
    if (!findName(trackNames_, line, 3, "track", part.track)) return 0;
    // Cleared so that the previous part's instrument does not carry over. The default of a 'from'
    // part is not taken over either: its copied notes hold their instruments already, but rows
    // added here need an 'inst' of their own.
    defaultInstrument_ = -1;
    int from = -1;
    int transpose = 0;
    bool rowsGiven = false;
    for (size_t i = 4; i < line.tokens.size(); i += 2) {
        const std::string& key = line.tokens[i];
        if (i + 1 >= line.tokens.size()) return fail(line, "part setting '" + key + "' has no value");
        if (key == "rows") {
            int32_t rows = 0;
            if (!integer32(line, i + 1, 1, 128, rows, "row count")) return 0;
            part.rows = rows;
            rowsGiven = true;
        } else if (key == "inst") {
            if (!findName(instrumentNames_, line, i + 1, "instrument", defaultInstrument_)) return 0;
        } else if (key == "from") {
            if (!findName(partNames_, line, i + 1, "part", from)) return 0;
            // Cells are laid out for their track's column counts, so a copy must stay on the same
            // track.
            if (song_.parts[from].track != part.track) return fail(line, "part '" + line.tokens[i + 1] + "' belongs to another track");
        } else if (key == "transpose") {
            int32_t v = 0;
            if (!integer32(line, i + 1, -96, 96, v, "transpose")) return 0;
            transpose = v;
        } else {
            return fail(line, "unknown part setting '" + key + "' (rows, inst, from, transpose)");
        }
    }
    // Tested after the loop because the two settings may come in either order.
    if (transpose != 0 && from < 0) return fail(line, "transpose needs a 'from' part");
    if (from >= 0) {
        // This reference into song_.parts is good only until the push_back below, which may move
        // the elements.
        const PartSource& base = song_.parts[from];
        // Without 'rows' the copy is as long as its base. With it the copy is cut off or filled
        // up: a base of 32 rows with "rows 64" leaves rows 32 .. 63 empty.
        if (!rowsGiven) part.rows = base.rows;
        part.cells.assign(part.rows, CellSource());
        for (int r = 0; r < part.rows && r < base.rows; ++r) {
            part.cells[r] = base.cells[r];
            for (int k = 0; k < 16; ++k) {
                const int note = part.cells[r].note[k];
                // Values from 120 up are note-off and the empty column, which have no pitch to
                // move.
                if (note >= 120) continue;
                // One note out of range refuses the part, so no note is clamped or wrapped.
                if (note + transpose < 0 || note + transpose > 119)
                    return fail(line, "transposing row " + std::to_string(r) + " leaves the note range");
                part.cells[r].note[k] = static_cast<uint8_t>(note + transpose);
            }
        }
    } else {
        part.cells.assign(part.rows, CellSource());
    }
    // Copied rows count as unwritten. A row line for one of them replaces the complete cell, not
    // just the columns it mentions.
    rowWritten_.assign(part.rows, false);
    partNames_[part.name] = static_cast<int>(song_.parts.size());
    song_.parts.push_back(part);
    block_ = Block::Part;
    return 1;
}

// True for what fills a note column: a note, a note-off in either spelling, or the empty "---".
bool isNoteToken(const std::string& token) {
    return token == "---" || token == "off" || token == "===" || parseNoteName(token) >= 0;
}

// Written like a note (letter, '-' or '#', digit) but not one: an octave past 7, E# or B#.
bool looksLikeNote(const std::string& token) {
    return token.size() == 3 && token[0] >= 'A' && token[0] <= 'G' && (token[1] == '-' || token[1] == '#') &&
           std::isdigit(static_cast<unsigned char>(token[2])) && parseNoteName(token) < 0;
}

// A plain word where an instrument name may follow a note: nothing else in a row looks like it.
bool looksLikeName(const std::string& token) {
    if (token.empty() || !std::isalpha(static_cast<unsigned char>(token[0]))) return false;
    if (isNoteToken(token) || looksLikeNote(token)) return false;
    // A token with '=' is a command with a value, such as "cut=3".
    if (token.find('=') != std::string::npos) return false;
    // The commands that are written without a value; they may follow a note directly and must not
    // be reported as unknown instruments.
    static const char* const kBareCommands[] = {"legato", "stop", "volreset", "loopstart"};
    for (const char* command : kBareCommands)
        if (token == command) return false;
    // A 'v', 'r' or 'p' with digits after it belongs to rowLine's volume and pan reading, while a
    // word such as "vox" is still taken for a name.
    const bool volumeOrPan = (token[0] == 'v' || token[0] == 'r' || token[0] == 'p') && token.size() > 1 &&
                             std::all_of(token.begin() + 1, token.end(), [](char c) { return std::isdigit(c); });
    return !volumeOrPan;
}

// Reads one row. Notes fill the note columns from left to right and commands fill the command
// columns the same way, while volume and pan may stand anywhere after the row number. The cell is
// built aside and stored at the end, so it replaces what a 'from' part left in that row.
int Parser::rowLine(const Line& line, PartSource& part) {
    const TrackSource& track = song_.tracks[part.track];
    long row = 0;
    // Tested before integer because that would also accept a sign or hexadecimal.
    if (!allDigits(line.tokens[0])) return fail(line, "a row starts with its row number, not '" + line.tokens[0] + "'");
    if (!integer(line, 0, 0, part.rows - 1, row, "row")) return 0;
    // Rows may come in any order, so the flags, not the previous number, reveal a repeated one.
    if (rowWritten_[row]) return fail(line, "row " + std::to_string(row) + " is written twice");
    rowWritten_[row] = true;
    CellSource cell;
    int column = 0;
    int commandColumn = 0;
    bool volumeSet = false, panSet = false;
    for (size_t i = 1; i < line.tokens.size(); ++i) {
        const std::string& token = line.tokens[i];
        if (isNoteToken(token)) {
            if (column >= track.settings.noteColumnCount)
                return fail(line, "more note columns than the " + std::to_string(track.settings.noteColumnCount) + " of track '" +
                                      track.name + "'");
            // In a cell 0 .. 119 are notes, 120 is a note-off and 121 an empty column.
            int note = 121;
            if (token == "off" || token == "===") note = 120;
            else if (token != "---") note = parseNoteName(token);
            if (note > 119 && note != 120 && note != 121) return fail(line, "note '" + token + "' is out of range");
            // 255 stands for no instrument. The part's default goes to real notes only, so a
            // note-off or "---" does not pick one up.
            int instrument = (note < 120 && defaultInstrument_ >= 0) ? defaultInstrument_ : 255;
            // Looks one token ahead for an instrument. ".." removes the default, a known name
            // replaces it, and another word that looks like a name is reported here with the list
            // of instruments. Whatever is left, such as "v40" or the next note, is not consumed
            // and is read by the next pass of the loop.
            if (i + 1 < line.tokens.size()) {
                const std::string& next = line.tokens[i + 1];
                const auto found = instrumentNames_.find(next);
                if (next == "..") {
                    instrument = 255;
                    ++i;
                } else if (found != instrumentNames_.end()) {
                    instrument = found->second;
                    ++i;
                } else if (looksLikeName(next)) {
                    return fail(line, "unknown instrument '" + next + "' after note " + token + " (instruments: " +
                                          instrumentList() + ")");
                }
            }
            // The default was not applied to a note-off, so this catches an instrument that the
            // row wrote itself.
            if (note == 120 && instrument != 255) return fail(line, "a note-off takes no instrument");
            cell.note[column] = static_cast<uint8_t>(note);
            cell.instrument[column] = static_cast<uint8_t>(instrument);
            ++column;
            continue;
        }
        if ((token[0] == 'v' || token[0] == 'r' || token[0] == 'p') && allDigits(token.substr(1))) {
            // A number too large for long is clamped by strtol to a huge value, which the limits
            // below refuse.
            const long value = std::strtol(token.c_str() + 1, nullptr, 10);
            if (token[0] == 'p') {
                if (panSet) return fail(line, "two pan values in one row");
                if (value > 128) return fail(line, "pan '" + token + "' is above p128");
                cell.pan = static_cast<uint8_t>(value);
                panSet = true;
                continue;
            }
            if (volumeSet) return fail(line, "two volume values in one row (a release counts as one)");
            if (token[0] == 'v' && value > 64) return fail(line, "volume '" + token + "' is above v64");
            if (token[0] == 'r' && value > 6) return fail(line, "release tick '" + token + "' is above r6");
            // Volume and release share one byte: v0 .. v64 are stored as they are and r0 .. r6 as
            // 240 .. 246, so r3 becomes 243. That is why a row can have one or the other but not
            // both.
            cell.volume = static_cast<uint8_t>(token[0] == 'v' ? value : 240 + value);
            volumeSet = true;
            continue;
        }
        // Real notes were taken further up, so what matches here has the shape of a note but no
        // such key, like "C-9".
        if (looksLikeNote(token))
            return fail(line, "note '" + token + "' is out of range: notes run from C-0 to B-7, with no E# or B#");
        uint8_t code = 0, param = 0;
        // What remains must be a command, and commandToken also produces the message for a token
        // that is nothing at all.
        if (!commandToken(line, token, code, param)) return 0;
        if (commandColumn >= track.settings.commandColumnCount)
            return fail(line, "more commands than the " + std::to_string(track.settings.commandColumnCount) + " command columns of track '" +
                                  track.name + "'");
        cell.command[commandColumn] = code;
        cell.param[commandColumn] = param;
        ++commandColumn;
    }
    part.cells[row] = cell;
    return 1;
}

// Turns "NAME=VALUE" or a bare word into the two bytes of a command column. It stores nothing in
// the cell; rowLine does that after checking that a column is free.
int Parser::commandToken(const Line& line, const std::string& token, uint8_t& code, uint8_t& param) {
    std::string name = token, value;
    // Cut at the first '=', so "vol+=5" has the name "vol+" and the value "5". With an empty
    // value, as in "cut=", the number readers below fail and report the command.
    const size_t eq = token.find('=');
    if (eq != std::string::npos) {
        name = token.substr(0, eq);
        value = token.substr(eq + 1);
    }
    // A value of the command, checked against its range; reports "in 'TOKEN'".
    auto whole = [&](long low, long high, long& v) {
        if (!parseInteger(value, v))
            return fail(line, "command '" + token + "' needs a whole number");
        if (v < low || v > high)
            return fail(line, "value of '" + token + "' is outside " + std::to_string(low) + " .. " + std::to_string(high));
        return 1;
    };
    auto fraction = [&](long& v) {
        double f = 0;
        if (!parseDouble(value, f) || f < 0 || f > 1) return fail(line, "command '" + token + "' needs a value 0 .. 1");
        // Scales 0 .. 1 to a full byte: 0.2 becomes 51 and 1 becomes 255.
        v = roundToInt32(f * 255.0);
        return 1;
    };
    // A command whose parameter byte is the written number itself. high must not be above 255, or
    // the cast to a byte further down would cut the value.
    struct Simple {
        const char* name;
        int code;
        long low, high;
    };
    static constexpr Simple kSimple[] = {
        {"up", kCmdPitchUp, 0, 255},
        {"down", kCmdPitchDown, 0, 255},
        {"cut", kCmdCut, 0, 255},
        {"loop", kCmdPatternLoop, 0, 255},
        {"offset", kCmdSampleOffset, 0, 255},
        {"cutoff+", kCmdCutoffUp, 0, 255},
        {"cutoff-", kCmdCutoffDown, 0, 255},
        {"rpb", kCmdRowsPerBeat, 1, kMaxRowsPerBeat},
        {"vol+", kCmdVolumeSlide, 0, 255},
        {"tempo", kCmdTempo, kMinCommandTempo, kMaxCommandTempo},
        {"clipthreshold", kCmdClipThreshold, 0, 255},
        {"cliplevel", kCmdClipLevel, 0, 255},
    };
    if (eq == std::string::npos) {
        if (name == "legato") { code = kCmdLegato; param = 0; return 1; }
        // The rows-per-beat command with parameter 0. "rpb=" starts at 1, so a stop cannot be
        // written by mistake through that name.
        if (name == "stop") { code = kCmdRowsPerBeat; param = 0; return 1; }
        if (name == "volreset") { code = kCmdVolumeReset; param = 0; return 1; }
        // The same command as "loop=0".
        if (name == "loopstart") { code = kCmdPatternLoop; param = 0; return 1; }
        // Reached when the word is no command either. If it is a note in another common spelling,
        // the message shows how to write it here.
        const std::string note = respelledNote(token);
        if (!note.empty())
            return fail(line, "'" + token + "' is not a note: write '" + note +
                                  "' (notes are written like C-4 and F#2, a flat as the sharp below it)");
        return fail(line, "unknown token '" + token + "'");
    }
    long v = 0;
    // The whole name is compared, so "cutoff+" matches its own entry and "cutoff" falls through to
    // the special case below.
    for (const Simple& s : kSimple) {
        if (name != s.name) continue;
        if (!whole(s.low, s.high, v)) return 0;
        code = static_cast<uint8_t>(s.code);
        param = static_cast<uint8_t>(v);
        return 1;
    }
    if (name == "cutoff") {
        double c = 0;
        // The parameter counts in halves, so 63.5 becomes 127 and 127.5 becomes 255, while 63.3 is
        // refused because doubling it leaves a fraction. The range is tested first, so the
        // rounding gets a small number.
        if (!parseDouble(value, c) || c < 0 || c > 127.5 || c * 2 != double(roundToInt32(c * 2)))
            return fail(line, "command '" + token + "' needs a cutoff 0 .. 127.5 in halves");
        code = kCmdCutoffSet;
        param = static_cast<uint8_t>(roundToInt32(c * 2));
        return 1;
    }
    if (name == "resonance") {
        if (!whole(0, 127, v)) return 0;
        code = kCmdResonance;
        // Stored doubled, as the cutoff is: 127 becomes 254.
        param = static_cast<uint8_t>(v * 2);
        return 1;
    }
    if (name == "echo" || name == "reverb" || name == "songvol") {
        if (!fraction(v)) return 0;
        code = name == "echo" ? kCmdEchoSend : name == "reverb" ? kCmdReverbSend : kCmdSongVolume;
        param = static_cast<uint8_t>(v);
        return 1;
    }
    if (name == "filter") {
        int kind = 0;
        if (!lookUp(trackFilterKindNames(), value, kind)) return fail(line, "filter kind must be one of " + namesOf(trackFilterKindNames()));
        code = kCmdFilterKind;
        param = static_cast<uint8_t>(kind);
        return 1;
    }
    if (name == "vibrato") {
        code = kCmdVibrato;
        // The same parameter as "vibrato=0,0".
        if (value == "off") {
            param = 0;
            return 1;
        }
        const size_t comma = value.find(',');
        long speed = 0, depth = 0;
        if (comma == std::string::npos || !parseInteger(value.substr(0, comma), speed) ||
            !parseInteger(value.substr(comma + 1), depth) || speed < 0 || speed > 15 || depth < 0 || depth > 15)
            return fail(line, "vibrato takes SPEED,DEPTH (each 0 .. 15) or off");
        // Speed goes in the upper four bits and depth in the lower four: "vibrato=5,3" gives 5 *
        // 16 + 3 = 83. This is why both end at 15.
        param = static_cast<uint8_t>(speed * 16 + depth);
        return 1;
    }
    // Writes a command by its numbers, for codes that have no name here. Both halves may be
    // hexadecimal, as in "cmd=0x1F,3".
    if (name == "cmd") {
        const size_t comma = value.find(',');
        long c = 0, p = 0;
        if (comma == std::string::npos || !parseInteger(value.substr(0, comma), c) ||
            !parseInteger(value.substr(comma + 1), p) || c < 0 || c > 255 || p < 0 || p > 255)
            return fail(line, "cmd takes CODE,PARAM (each 0 .. 255)");
        code = static_cast<uint8_t>(c);
        param = static_cast<uint8_t>(p);
        // An unknown code is kept and warned about, not refused. Code 0 passes without a warning.
        if (c != 0 && !isCommandCode(c))
            warn(line, "command code " + std::to_string(c) + " does nothing (the codes are listed in the format reference)");
        return 1;
    }
    return fail(line, "unknown command '" + name + "'");
}

// Reads one track's line of a pattern: its parts are placed one after another from the first row.
// The parts are referred to by index and their cells are not copied or changed; a transposition is
// stored with the segment.
int Parser::patternLine(const Line& line) {
    PatternSource& pattern = song_.patterns.back();
    // TRACK PART[+N|-N] [PART[+N|-N]]...
    PartPlacement placement;
    placement.place = line.place;
    if (line.tokens.size() < 2) return fail(line, "write 'TRACK PART [PART...]'");
    if (!findName(trackNames_, line, 0, "track", placement.track)) return 0;
    // A track has one line in a pattern, so parts meant to follow each other go on the same line.
    for (const PartPlacement& other : pattern.parts)
        if (other.track == placement.track) return fail(line, "track '" + line.tokens[0] + "' is placed twice");
    for (size_t i = 1; i < line.tokens.size(); ++i) {
        const std::string& token = line.tokens[i];
        PartSegment segment;
        // Without a sign the position is npos, and substr then returns the complete token as the
        // name.
        const size_t sign = token.find_first_of("+-");
        const std::string name = token.substr(0, sign);
        if (sign != std::string::npos) {
            long t = 0;
            if (!parseInteger(token.substr(sign + 1), t) || t > 96)
                return fail(line, "transposition in '" + token + "' is not a number of semitones");
            // "bass-12" gives the name "bass" and a transposition of -12.
            segment.transpose = static_cast<int>(token[sign] == '-' ? -t : t);
        }
        const auto found = partNames_.find(name);
        if (found == partNames_.end()) return fail(line, "unknown part '" + name + "'");
        segment.part = found->second;
        // The notes are tested for this placement with its own transposition, on top of a
        // 'transpose' already worked into the part's cells. One part may pass at +0 and fail at
        // +24.
        const PartSource& part = song_.parts[segment.part];
        if (part.track != placement.track)
            return fail(line, "part '" + part.name + "' is written for track '" + song_.tracks[part.track].name + "'");
        for (const CellSource& cell : part.cells)
            for (int k = 0; k < 16; ++k)
                if (cell.note[k] < 120 && (cell.note[k] + segment.transpose < 0 || cell.note[k] + segment.transpose > 119))
                    return fail(line, "transposing part '" + part.name + "' leaves the note range");
        placement.rows += part.rows;
        placement.segments.push_back(segment);
    }
    // Fewer rows than the pattern has are accepted, so two parts of 16 rows may be placed in a
    // pattern of 64.
    if (placement.rows > pattern.rows)
        return fail(line, "the parts have " + std::to_string(placement.rows) + " rows, the pattern only " +
                              std::to_string(pattern.rows));
    pattern.parts.push_back(placement);
    return 1;
}

// Reads one line of the order list and appends its position as many times as its repeat says.
int Parser::orderLine(const Line& line) {
    // PATTERN [xN] [mute TRACK...] [only TRACK...]
    PositionSource position;
    position.place = line.place;
    if (!findName(patternNames_, line, 0, "pattern", position.pattern)) return 0;
    // One flag per track, all on to begin with. 'mute' clears the tracks it names; 'only' first
    // clears the whole list and then sets the ones it names.
    position.trackEnabled.assign(song_.tracks.size(), 1);
    long repeat = 1;
    enum class Mode { None, Mute, Only } mode = Mode::None;
    bool listed = false;
    for (size_t i = 1; i < line.tokens.size(); ++i) {
        const std::string& token = line.tokens[i];
        // The repeat may stand anywhere after the pattern, even among the track names, because
        // newName does not let a track be called "x4".
        if (token.size() > 1 && token[0] == 'x' && allDigits(token.substr(1))) {
            repeat = std::strtol(token.c_str() + 1, nullptr, 10);
            if (repeat < 1 || repeat > 255) return fail(line, "repeat '" + token + "' is outside x1 .. x255");
            continue;
        }
        if (token == "mute" || token == "only") {
            if (mode != Mode::None) return fail(line, "use either 'mute' or 'only', once");
            mode = token == "mute" ? Mode::Mute : Mode::Only;
            if (mode == Mode::Only) position.trackEnabled.assign(song_.tracks.size(), 0);
            continue;
        }
        if (mode == Mode::None) return fail(line, "unknown order setting '" + token + "' (xN, mute, only)");
        int track = -1;
        if (!findName(trackNames_, line, i, "track", track)) return 0;
        position.trackEnabled[track] = mode == Mode::Mute ? 0 : 1;
        listed = true;
    }
    if (mode != Mode::None && !listed) return fail(line, "'" + std::string(mode == Mode::Mute ? "mute" : "only") + "' names no track");
    // A repeat is written out as separate equal positions. It is at most 255, so the list stays
    // short even before the length is tested below.
    for (long r = 0; r < repeat; ++r) song_.order.push_back(position);
    if (song_.order.size() > 255) return fail(line, "the order list is longer than 255 positions");
    return 1;
}

// Makes the checks and conversions that need the complete song. It must run after parseText has
// succeeded, and it also turns echo delays given in rows into frames.
int Parser::finish() {
    if (block_ != Block::None) {
        error_ = placeMessage(blockPlace_, "block is not closed with 'end'");
        return 0;
    }
    if (song_.tracks.empty()) {
        // There is no line to blame, so the message is put together without placeMessage;
        // parseFreshSong cleans it for printing.
        error_ = fileName_ + ": the song has no tracks";
        return 0;
    }
    if (song_.patterns.empty()) {
        error_ = fileName_ + ": the song has no patterns";
        return 0;
    }
    if (song_.order.empty()) {
        error_ = fileName_ + ": the song has no order list (or an empty one)";
        return 0;
    }
    GlobalSource& g = song_.global;
    // The right comb lines are longer by the stereo spread; every line must fit its 100000 frames.
    for (const CombSource& comb : g.combs)
        if (8 * (comb.spacing + 2 * g.reverbSpread) > 99999) {
            // A spacing of 12400 fits by itself, with 8 * 12400 = 99200 frames, but not with a
            // spread of 50, where 8 * (12400 + 100) gives 100000.
            error_ = placeMessage(comb.place, "this comb line with the stereo spread is longer than 99999 frames");
            return 0;
        }
    int32_t* delays[2] = {&g.echoDelayLeft, &g.echoDelayRight};
    for (int k = 0; k < 2; ++k) {
        if (echoRows_[k] < 0) continue;
        const int32_t framesPerRow = kFramesPerMinute / (g.rowsPerBeat * g.tempo);
        // With framesPerRow at 5292, a delay of 3 rows is 3 * 5293 - 1 = 15878 frames. Fractions
        // of a row are allowed; 0 rows gives -1 and is refused.
        const double frames = echoRows_[k] * (framesPerRow + 1) - 1;
        if (frames < 0 || frames > 44100) {
            error_ = placeMessage(echoRowsPlace_, "an echo delay of that many rows exceeds 44100 frames");
            return 0;
        }
        *delays[k] = roundToInt32(frames);
    }
    for (const InstrumentSource& ins : song_.instruments) {
        // Tested here because 'samples_of', the slots and the synth settings may come in any order
        // within the block.
        if (ins.samplesOf >= 0 && !ins.slots.empty()) {
            error_ = placeMessage(ins.place, "instrument '" + ins.name + "' borrows samples and has slots of its own");
            return 0;
        }
        if (ins.samplesOf >= 0 && !ins.hasSynth) {
            error_ = placeMessage(ins.place, "instrument '" + ins.name + "' borrows samples but has no synth settings");
            return 0;
        }
    }
    return 1;
}

}  // namespace

namespace {

// Parses into a fresh song whose files may already name where text came from.
int parseFreshSong(const std::string& text, const std::string& name, const std::string& folder, SongSource& song,
                   std::string& error) {
    // The parser fills the caller's song directly. finish runs only if the text was read to its
    // end, so its messages do not hide an earlier error.
    Parser parser(song, error, name);
    if (parser.parseText(text, name, folder, 0) && parser.finish()) return 1;
    // Covers the messages that were not built by placeMessage.
    error = printableText(error);
    return 0;
}

}  // namespace

// Parses text already in memory. name stands for the file in messages, and folder is where its
// relative paths start. Whatever song held is discarded, even if parsing fails. The length of text
// is not limited here, but it counts against what includes may add.
int parseSongText(const std::string& text, const std::string& name, const std::string& folder, SongSource& song,
                  std::string& error) {
    song = SongSource();
    return parseFreshSong(text, name, folder, song, error);
}

// Reads the file and parses it, with includes found relative to the file's own folder. kinds
// applies to this file alone. As with parseSongText, the previous contents of song are lost even
// on failure.
int parseSongFile(const std::string& path, SongSource& song, std::string& error, FileKinds kinds) {
    song = SongSource();
    // Entered before reading, so the source comes first in the list and is there even when it
    // cannot be opened.
    song.files.push_back(path);
    std::string content;
    if (!readFileBounded(path, kMaxSongSourceBytes, content, error, kinds)) {
        error = printableText(error);
        return 0;
    }
    const size_t slash = path.find_last_of('/');
    // A path without a slash lies in the current folder, so "." keeps the joined paths relative to
    // it.
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    return parseFreshSong(content, path, folder, song, error);
}

}  // namespace zumq
