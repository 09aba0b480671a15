# The song linked into the programs: the song compiler turns the source in song/ into module
# bytes at build time, and an assembler stub places them in read-only data. The Windows cross
# build has no song compiler (it needs libwavpack); it embeds the module the host build compiled,
# given as ZUMQ_SONG_MODULE_FILE, so that both carry the same bytes.

file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/song)
set(ZUMQ_SONG_SIZES "")
if(WIN32 OR ZUMQ_WASM)
  set(ZUMQ_SONG_MODULE_FILE "" CACHE FILEPATH "The embedded song's module, compiled by the host build")
  if(NOT EXISTS "${ZUMQ_SONG_MODULE_FILE}")
    message(FATAL_ERROR "ZUMQ_SONG_MODULE_FILE must name the module the host build compiled "
                        "(build/song/embedded_song.zumq); ./run windows and ./run web build it first")
  endif()
  set(ZUMQ_SONG_MODULE ${ZUMQ_SONG_MODULE_FILE})
  set(ZUMQ_SONG_STACK_NOTE "")
  if(WIN32)
    set(ZUMQ_SONG_SECTION ".section .rdata,\"dr\"")
  else()
    # WebAssembly's assembler wants a size for every data symbol.
    set(ZUMQ_SONG_SECTION ".section .rodata.zumq_song,\"\",@")
    set(ZUMQ_SONG_SIZES "    .size zumqEmbeddedSongBegin, zumqEmbeddedSongEnd - zumqEmbeddedSongBegin\n"
                        "    .size zumqEmbeddedSongEnd, 0\n")
  endif()
else()
  set(ZUMQ_SONG_MODULE ${CMAKE_BINARY_DIR}/song/embedded_song.zumq)
  set(ZUMQ_SONG_SECTION ".section .rodata")
  set(ZUMQ_SONG_STACK_NOTE "    .section .note.GNU-stack,\"\",@progbits\n")

  add_executable(zumq-build tools/song_build_main.cpp)
  target_link_libraries(zumq-build PRIVATE zumq_song_compiler zumq_cli)

  file(GLOB_RECURSE ZUMQ_SONG_INPUTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/song/*)
  add_custom_command(
    OUTPUT ${ZUMQ_SONG_MODULE}
    COMMAND zumq-build ${CMAKE_SOURCE_DIR}/song/song.zsong ${ZUMQ_SONG_MODULE}
    DEPENDS zumq-build ${ZUMQ_SONG_INPUTS}
    COMMENT "Compiling the embedded song")
endif()

set(ZUMQ_SONG_ASM ${CMAKE_BINARY_DIR}/song/embedded_song.S)
file(WRITE ${ZUMQ_SONG_ASM}.in
  "    ${ZUMQ_SONG_SECTION}\n"
  "    .balign 16\n"
  "    .global zumqEmbeddedSongBegin\n"
  "    .global zumqEmbeddedSongEnd\n"
  "zumqEmbeddedSongBegin:\n"
  "    .incbin \"${ZUMQ_SONG_MODULE}\"\n"
  "zumqEmbeddedSongEnd:\n"
  "${ZUMQ_SONG_SIZES}"
  "${ZUMQ_SONG_STACK_NOTE}")
configure_file(${ZUMQ_SONG_ASM}.in ${ZUMQ_SONG_ASM} COPYONLY)
set_source_files_properties(${ZUMQ_SONG_ASM} PROPERTIES OBJECT_DEPENDS ${ZUMQ_SONG_MODULE})

add_library(zumq_embedded_song STATIC ${ZUMQ_SONG_ASM} ${CMAKE_SOURCE_DIR}/song/embedded_song.cpp)
target_link_libraries(zumq_embedded_song PUBLIC zumq_engine)
