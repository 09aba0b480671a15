# Fails when a source folder includes a folder above it. Run with
#   cmake -DSOURCE_DIR=<top of the tree> -P cmake/check_layering.cmake
# The layers, lowest first; a folder may include its own layer and the ones below it (song/, the
# embedded module's bytes, includes nothing). The tests,
# benchmarks and fuzz targets stand outside the layering and may include any folder.
set(layers song base synth dsp sequencer module engine library audio host tools web)

set(violations 0)
list(LENGTH layers layer_count)
foreach(folder ${layers})
  list(FIND layers ${folder} rank)
  file(GLOB_RECURSE sources "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.cpp")
  foreach(source ${sources})
    file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
    file(RELATIVE_PATH shown ${SOURCE_DIR} ${source})
    foreach(line ${includes})
      string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*$" "\\1" included "${line}")
      string(REGEX MATCH "^[^/]+" included_folder "${included}")
      list(FIND layers "${included_folder}" included_rank)
      if(included_rank GREATER rank)
        message("${shown}: includes \"${included}\" from ${included_folder}/, a layer above ${folder}/")
        math(EXPR violations "${violations} + 1")
      elseif(included_rank EQUAL -1 AND NOT EXISTS "${SOURCE_DIR}/${included}")
        message("${shown}: includes \"${included}\", which is in no layer of the tree")
        math(EXPR violations "${violations} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()
if(violations GREATER 0)
  message(FATAL_ERROR "${violations} include(s) run against the layering (${layers}, lowest first)")
endif()
