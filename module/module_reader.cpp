/*
 * Walks a cursor over a module held in memory and turns its bytes into checked fields. The typed
 * reads all pass through readBytes, and each new failure passes through refuse, which sets a flag
 * that makes later reads fail too, so a caller can chain reads and test the result once. The
 * reader borrows the bytes and the error record: both must outlive it.
 */
#include "module/module_reader.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/byte_order.h"
#include "base/numeric.h"

namespace zumq {

// Returns the text by value: the temporary lives until the end of the full expression, long enough
// for a call to refuse. "gain" in scope "track 3" gives "gain of track 3".
FieldText fieldName(const ModuleReader& reader, const char* field) {
    FieldText name;
    if (reader.scope[0] != 0)
        std::snprintf(name.text, sizeof name.text, "%s of %s", field, reader.scope);
    else
        std::snprintf(name.text, sizeof name.text, "%s", field);
    return name;
}

int readU8(ModuleReader& reader, uint8_t& value, const char* field) {
    return readBytes(reader, &value, 1, field);
}

int readI8(ModuleReader& reader, int8_t& value, const char* field) {
    uint8_t byte = 0;
    // Reading into a local first leaves value untouched on failure.
    if (!readBytes(reader, &byte, 1, field)) return 0;
    value = static_cast<int8_t>(byte);
    return 1;
}

int readI16(ModuleReader& reader, int16_t& value, const char* field) {
    uint8_t bytes[2] = {};
    if (!readBytes(reader, bytes, 2, field)) return 0;
    value = loadI16(bytes);
    return 1;
}

int readI32(ModuleReader& reader, int32_t& value, const char* field) {
    uint8_t bytes[4] = {};
    if (!readBytes(reader, bytes, 4, field)) return 0;
    value = loadI32(bytes);
    return 1;
}

int readF32(ModuleReader& reader, float& value, const char* field) {
    const size_t at = readerOffset(reader);
    uint8_t bytes[4] = {};
    if (!readBytes(reader, bytes, 4, field)) return 0;
    value = loadF32(bytes);
    // By now value holds the refused number and the cursor is past it, so callers must go by the
    // return value.
    if (!isFiniteF(value))
        return refuse(reader, at, "%s is not a finite number (bits 0x%08x)",
                                    fieldName(reader, field).text, loadU32(bytes));
    return 1;
}

int checkFloatRange(ModuleReader& reader, size_t at, const char* field, float value, const FloatRange& range) {
    if (inFloatRange(range, value)) return 1;
    return refuse(reader, at, "%s is %.9g (allowed %s)", fieldName(reader, field).text, double(value),
                  describeFloatRange(range).text);
}

int readF32In(ModuleReader& reader, float& value, const char* field, const FloatRange& range) {
    // Taken before the read moves the cursor, so that a refusal points at the field's first byte.
    const size_t at = readerOffset(reader);
    // The && keeps the range check from looking at a value that was not read.
    return readF32(reader, value, field) && checkFloatRange(reader, at, field, value, range);
}

int checkRange(ModuleReader& reader, size_t at, const char* field, int64_t value, int64_t low, int64_t high) {
    if (value >= low && value <= high) return 1;
    return refuse(reader, at, "%s is %lld (allowed %lld..%lld)", fieldName(reader, field).text,
                                static_cast<long long>(value), static_cast<long long>(low),
                                static_cast<long long>(high));
}

int readU8In(ModuleReader& reader, uint8_t& value, const char* field, int64_t low, int64_t high) {
    const size_t at = readerOffset(reader);
    return readU8(reader, value, field) && checkRange(reader, at, field, value, low, high);
}

int readI8In(ModuleReader& reader, int8_t& value, const char* field, int64_t low, int64_t high) {
    const size_t at = readerOffset(reader);
    return readI8(reader, value, field) && checkRange(reader, at, field, value, low, high);
}

int readI32In(ModuleReader& reader, int32_t& value, const char* field, int64_t low, int64_t high) {
    const size_t at = readerOffset(reader);
    return readI32(reader, value, field) && checkRange(reader, at, field, value, low, high);
}

void openReader(ModuleReader& reader, const uint8_t* module, size_t size, ModuleError* error) {
    reader = ModuleReader{};
    reader.begin = reader.cursor = module;
    // A null module becomes an empty one, whatever size says: the first read of a byte is refused.
    reader.end = module ? module + size : module;
    reader.error = error;
}

int readBytes(ModuleReader& reader, void* destination, size_t n, const char* field) {
    if (reader.failed) return 0;
    const size_t left = bytesLeft(reader);
    // Comparing n with what is left, instead of cursor + n with end, cannot overflow the pointer.
    if (n > left)
        return refuse(reader, readerOffset(reader), "module ends inside %s (%zu bytes needed, %zu left)",
                      fieldName(reader, field).text, n, left);
    if (destination && n > 0) std::memcpy(destination, reader.cursor, n);
    reader.cursor += n;
    return 1;
}

void setScope(ModuleReader& reader, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(reader.scope, sizeof reader.scope, format, args);
    va_end(args);
}

int refuse(ModuleReader& reader, size_t at, const char* format, ...) {
    // Later failures usually follow from the first, so they must not overwrite its message.
    if (reader.failed) return 0;
    reader.failed = 1;
    if (!reader.error) return 0;
    ModuleError& error = *reader.error;
    error.offset = at;
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(error.message, sizeof error.message, format, args);
    va_end(args);
    // vsnprintf returns the length it wanted, not what fitted. A message of 300 characters gives
    // 255 here, which leaves room only for the terminator; error.offset still holds the position.
    const size_t length = written < 0 ? 0 : size_t(written) < sizeof error.message ? size_t(written)
                                                                                    : sizeof error.message - 1;
    std::snprintf(error.message + length, sizeof error.message - length, " at offset %zu", at);
    return 0;
}

}  // namespace zumq
