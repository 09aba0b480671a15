// The C++ library for wasm32 has no exception runtime. The library files that guard allocations
// with try blocks are built with exceptions allowed (web/wasm_engine.cmake), which makes the C++
// library's inline checks throw where, without exceptions, they abort: here a throw aborts too.

#include <cstddef>
#include <cstdlib>

extern "C" {

void* __cxa_allocate_exception(size_t) { std::abort(); }
void __cxa_throw(void*, void*, void (*)(void*)) { std::abort(); }

}  // extern "C"
