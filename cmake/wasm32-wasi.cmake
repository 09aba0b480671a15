# The engine as a WebAssembly module, with Debian's clang and its wasm32 runtime (wasi-libc,
# libclang-rt-14-dev-wasm32, libc++-14-dev-wasm32, lld):
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/wasm32-wasi.cmake -DZUMQ_SONG_MODULE_FILE=...
# The module is a WASI reactor: no main, no imports, _initialize() called once by the JavaScript.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
set(ZUMQ_WASM ON)

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_ASM_COMPILER clang)
set(CMAKE_C_COMPILER_TARGET wasm32-wasi)
set(CMAKE_CXX_COMPILER_TARGET wasm32-wasi)
set(CMAKE_ASM_COMPILER_TARGET wasm32-wasi)
# A compiler check links a program with main, which a reactor has not: check with a library.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# The C++ library for wasm32 is built without threads and exceptions.
set(CMAKE_CXX_FLAGS_INIT "-fno-exceptions")
# Debian's wasm32 C library carries debug information; the module needs none.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-mexec-model=reactor -Wl,--strip-debug")
