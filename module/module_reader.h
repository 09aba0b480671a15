#pragma once
// ModuleReader: a byte cursor over an untrusted module that never passes the end, and the typed
// field reads on it. Every failed read or check names the field, what it belongs to and its offset.

#include <cstddef>
#include <cstdint>

#include "base/float_range.h"

namespace zumq {

// Why a module was refused: a one-line message that names the field, and its byte offset.
struct ModuleError {
    size_t offset = 0;
    char message[256] = {};
};

// A cursor over the module bytes that never passes the end. A read that would fails, leaves the
// cursor where it is and reports the field and its offset in the error record.
struct ModuleReader {
    const uint8_t* begin = nullptr;
    const uint8_t* cursor = nullptr;
    const uint8_t* end = nullptr;
    ModuleError* error = nullptr;  // may be null
    int failed = 0;                // set by the first failure; later reads fail too
    char scope[64] = {};           // what the fields being read belong to: "track 3", ...

};

void openReader(ModuleReader& reader, const uint8_t* module, size_t size, ModuleError* error);
// Copies n bytes to destination (which may be null to skip them) and advances the cursor.
int readBytes(ModuleReader& reader, void* destination, size_t n, const char* field);
inline size_t readerOffset(const ModuleReader& reader) { return size_t(reader.cursor - reader.begin); }
inline size_t bytesLeft(const ModuleReader& reader) { return size_t(reader.end - reader.cursor); }
// Names what the following fields belong to (printf-style; empty for global fields).
void setScope(ModuleReader& reader, const char* format, ...) __attribute__((format(printf, 2, 3)));
inline void clearScope(ModuleReader& reader) { reader.scope[0] = 0; }
// Records a refusal of something read at offset at: the message, then " at offset N".
// Only the first refusal is kept. Always returns 0.
int refuse(ModuleReader& reader, size_t at, const char* format, ...) __attribute__((format(printf, 3, 4)));

// The text "<field>" or "<field> of <scope>".
struct FieldText {
    char text[128] = {};
};
FieldText fieldName(const ModuleReader& reader, const char* field);

// Little-endian fields; each returns 1, or 0 with the refusal recorded in the reader.
int readU8(ModuleReader& reader, uint8_t& value, const char* field);
int readI8(ModuleReader& reader, int8_t& value, const char* field);
int readI16(ModuleReader& reader, int16_t& value, const char* field);
int readI32(ModuleReader& reader, int32_t& value, const char* field);
// A float32 field; NaN and the infinities are refused (they would reach float-to-integer
// conversions at render time).
int readF32(ModuleReader& reader, float& value, const char* field);
// Refuses a float value read at offset at that lies outside the range its record gives it.
int checkFloatRange(ModuleReader& reader, size_t at, const char* field, float value, const FloatRange& range);
// A float32 field with the range its record gives it.
int readF32In(ModuleReader& reader, float& value, const char* field, const FloatRange& range);
// Refuses a value read at offset at that lies outside low..high.
int checkRange(ModuleReader& reader, size_t at, const char* field, int64_t value, int64_t low, int64_t high);
int readU8In(ModuleReader& reader, uint8_t& value, const char* field, int64_t low, int64_t high);
int readI8In(ModuleReader& reader, int8_t& value, const char* field, int64_t low, int64_t high);
int readI32In(ModuleReader& reader, int32_t& value, const char* field, int64_t low, int64_t high);

}  // namespace zumq
