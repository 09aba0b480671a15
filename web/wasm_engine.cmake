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

# Only these symbols leave the module: the C interface and the web player's own calls
# (web/web_controls.cpp, which exports its own by name).
set(ZUMQ_WEB_EXPORTED_CALLS
  zumq_song_open zumq_song_close zumq_song_render_s16 zumq_song_events zumq_song_pass_frames
  zumq_song_frame zumq_song_position zumq_song_row zumq_song_track_count zumq_song_order_count)
add_executable(zumq-web web/song_shim.cpp web/web_controls.cpp)
target_link_libraries(zumq-web PRIVATE zumq_embedded_song zumq_engine)
foreach(call ${ZUMQ_WEB_EXPORTED_CALLS})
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
