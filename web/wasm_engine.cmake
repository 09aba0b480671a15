# The WebAssembly build (cmake/wasm32-wasi.cmake): the engine, the embedded song and the web
# player's module, scripts and page in the build folder, which a static web server serves as it is.

# The C++ library for wasm32 has no threads: the tracks render on the calling thread.
target_compile_definitions(zumq_engine PUBLIC ZUMQ_NO_THREADS)
# Highway's headers with static dispatch. Its WebAssembly target (SIMD128) has no lanes of double,
# which the run kernels need, so they take the one-lane path. HWY_COMPILE_ONLY_EMU128 builds
# Highway's four-lane emulation instead: the same bytes, about 1.5 times as slow in Node.
set(ZUMQ_WASM_HIGHWAY HWY_COMPILE_ONLY_SCALAR CACHE STRING "Highway's target policy for WebAssembly")
target_compile_definitions(zumq_engine PRIVATE ${ZUMQ_WASM_HIGHWAY})

include(cmake/embedded_song.cmake)

# The library layer over the engine (cmake/library.cmake builds it for the other platforms). The
# C++ library here has no exceptions: an allocation that fails aborts the module.
file(GLOB ZUMQ_LIBRARY_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/library/*.cpp)
add_library(zumq_library STATIC ${ZUMQ_LIBRARY_SOURCES})
target_include_directories(zumq_library PUBLIC ${CMAKE_SOURCE_DIR}/include)
target_link_libraries(zumq_library PUBLIC zumq_engine)

add_executable(zumq-web web/web_controls.cpp)
target_link_libraries(zumq-web PRIVATE zumq_library zumq_embedded_song)
# Only the C interface leaves the module, every call the header declares, and the web player's own
# calls (web/web_controls.cpp names its exports itself).
file(STRINGS ${CMAKE_SOURCE_DIR}/include/zumq/zumq.h ZUMQ_API_LINES REGEX "^ZUMQ_API ")
foreach(line ${ZUMQ_API_LINES})
  string(REGEX MATCH "zumq_[a-z0-9_]+\\(" call "${line}")
  string(REPLACE "(" "" call "${call}")
  target_link_options(zumq-web PRIVATE "-Wl,--export=${call}")
endforeach()
set_target_properties(zumq-web PROPERTIES OUTPUT_NAME zumq SUFFIX .wasm RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# The scripts and the page, copied beside the module.
file(GLOB ZUMQ_WEB_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/web/*.js ${CMAKE_SOURCE_DIR}/web/*.mjs
     ${CMAKE_SOURCE_DIR}/web/*.html ${CMAKE_SOURCE_DIR}/web/*.css)
foreach(file ${ZUMQ_WEB_FILES})
  get_filename_component(name ${file} NAME)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/${name} COMMAND ${CMAKE_COMMAND} -E copy ${file} ${CMAKE_BINARY_DIR}/${name}
                     DEPENDS ${file})
  list(APPEND ZUMQ_WEB_COPIES ${CMAKE_BINARY_DIR}/${name})
endforeach()
add_custom_target(zumq-web-files ALL DEPENDS ${ZUMQ_WEB_COPIES})
