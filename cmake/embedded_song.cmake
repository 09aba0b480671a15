# The song linked into the programs: the song compiler turns the source in song/ into module
# bytes at build time, and an assembler stub places them in read-only data.

set(ZUMQ_SONG_MODULE ${CMAKE_BINARY_DIR}/song/embedded_song.zumq)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/song)

add_executable(zumq-build tools/song_build_main.cpp)
target_link_libraries(zumq-build PRIVATE zumq_song_compiler)

file(GLOB_RECURSE ZUMQ_SONG_INPUTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/song/*)
add_custom_command(
  OUTPUT ${ZUMQ_SONG_MODULE}
  COMMAND zumq-build ${CMAKE_SOURCE_DIR}/song/song.zsong ${ZUMQ_SONG_MODULE}
  DEPENDS zumq-build ${ZUMQ_SONG_INPUTS}
  COMMENT "Compiling the embedded song")

set(ZUMQ_SONG_ASM ${CMAKE_BINARY_DIR}/song/embedded_song.S)
file(WRITE ${ZUMQ_SONG_ASM}.in
  "    .section .rodata\n"
  "    .balign 16\n"
  "    .global zumqEmbeddedSongBegin\n"
  "    .global zumqEmbeddedSongEnd\n"
  "zumqEmbeddedSongBegin:\n"
  "    .incbin \"${ZUMQ_SONG_MODULE}\"\n"
  "zumqEmbeddedSongEnd:\n"
  "    .section .note.GNU-stack,\"\",@progbits\n")
configure_file(${ZUMQ_SONG_ASM}.in ${ZUMQ_SONG_ASM} COPYONLY)
set_source_files_properties(${ZUMQ_SONG_ASM} PROPERTIES OBJECT_DEPENDS ${ZUMQ_SONG_MODULE})

add_library(zumq_embedded_song STATIC ${ZUMQ_SONG_ASM} ${CMAKE_SOURCE_DIR}/song/embedded_song.cpp)
target_link_libraries(zumq_embedded_song PUBLIC zumq_engine)
