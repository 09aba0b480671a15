# libzumq, shared (Linux) and static: the library/ layer and the engine's objects, with the C
# interface of include/zumq/zumq.h as the only exported symbols. Installed with its header,
# zumq.pc and the CMake package zumq (targets zumq::zumq and zumq::zumq_static).

# The interface's version has one owner, the header's macros; the soname follows its major.
file(STRINGS ${CMAKE_SOURCE_DIR}/include/zumq/zumq.h ZUMQ_VERSION_LINES REGEX "^#define ZUMQ_VERSION_(MAJOR|MINOR|PATCH) ")
foreach(part MAJOR MINOR PATCH)
  string(REGEX REPLACE ".*#define ZUMQ_VERSION_${part} ([0-9]+).*" "\\1" ZUMQ_INTERFACE_${part} "${ZUMQ_VERSION_LINES}")
endforeach()
set(ZUMQ_INTERFACE_VERSION "${ZUMQ_INTERFACE_MAJOR}.${ZUMQ_INTERFACE_MINOR}.${ZUMQ_INTERFACE_PATCH}")

# Before the targets: their installed include directory is CMAKE_INSTALL_INCLUDEDIR, which this
# defines (a first configure would otherwise export an empty one).
include(GNUInstallDirs)

file(GLOB ZUMQ_LIBRARY_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/library/*.cpp)
add_library(zumq_library_objects OBJECT ${ZUMQ_LIBRARY_SOURCES})
set_target_properties(zumq_library_objects PROPERTIES POSITION_INDEPENDENT_CODE ON
                      CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_include_directories(zumq_library_objects PUBLIC ${CMAKE_SOURCE_DIR}/include)
target_link_libraries(zumq_library_objects PUBLIC zumq_engine_objects)
# The library layer for the programs and tests of this tree, beside the engine they also link.
add_library(zumq_library STATIC)
target_link_libraries(zumq_library PUBLIC zumq_library_objects zumq_engine)

set(ZUMQ_LIBRARY_OBJECTS $<TARGET_OBJECTS:zumq_library_objects> $<TARGET_OBJECTS:zumq_engine_objects>)
set(ZUMQ_LIBRARY_TARGETS zumq_static)

add_library(zumq_static STATIC ${ZUMQ_LIBRARY_OBJECTS})
set_target_properties(zumq_static PROPERTIES OUTPUT_NAME zumq EXPORT_NAME zumq_static)
target_include_directories(zumq_static PUBLIC $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/include>
                                              $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
# A C program's link adds no C++ runtime by itself.
target_link_libraries(zumq_static PUBLIC Threads::Threads $<INSTALL_INTERFACE:stdc++> $<INSTALL_INTERFACE:m>)
if(NOT WIN32)
  target_link_libraries(zumq_static PUBLIC $<BUILD_INTERFACE:PkgConfig::HWY> $<INSTALL_INTERFACE:hwy>)
endif()

# The shared library on Linux only (the Windows build is static throughout); not in the fuzz
# build, whose coverage runtime is linked by the fuzz targets alone.
if(NOT WIN32 AND NOT ZUMQ_FUZZ)
  add_library(zumq_shared SHARED ${ZUMQ_LIBRARY_OBJECTS})
  set_target_properties(zumq_shared PROPERTIES OUTPUT_NAME zumq EXPORT_NAME zumq
                        VERSION ${ZUMQ_INTERFACE_VERSION} SOVERSION ${ZUMQ_INTERFACE_MAJOR}
                        LINK_DEPENDS ${CMAKE_SOURCE_DIR}/library/zumq.map)
  target_include_directories(zumq_shared PUBLIC $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/include>
                                                $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_link_libraries(zumq_shared PRIVATE PkgConfig::HWY Threads::Threads)
  # Only zumq_ symbols leave the library; the static C++ runtime pieces and the engine stay inside.
  target_link_options(zumq_shared PRIVATE -Wl,--version-script=${CMAKE_SOURCE_DIR}/library/zumq.map
                      -Wl,--exclude-libs,ALL)
  if(NOT ZUMQ_SANITIZE AND NOT ZUMQ_TSAN)
    target_link_options(zumq_shared PRIVATE -Wl,--no-undefined)
  endif()
  list(APPEND ZUMQ_LIBRARY_TARGETS zumq_shared)
endif()

include(CMakePackageConfigHelpers)
install(TARGETS ${ZUMQ_LIBRARY_TARGETS} EXPORT zumqTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/include/zumq/zumq.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zumq)
install(EXPORT zumqTargets NAMESPACE zumq:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zumq)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/zumqConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/zumqConfig.cmake
                              INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zumq)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/zumqConfigVersion.cmake
                                 VERSION ${ZUMQ_INTERFACE_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/zumqConfig.cmake ${CMAKE_BINARY_DIR}/zumqConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zumq)
if(WIN32)
  set(ZUMQ_PC_PRIVATE "-lstdc++ -lpthread")
  set(ZUMQ_PC_REQUIRES_PRIVATE "")
else()
  set(ZUMQ_PC_PRIVATE "-lstdc++ -lm -pthread")
  set(ZUMQ_PC_REQUIRES_PRIVATE "libhwy")
endif()
file(RELATIVE_PATH ZUMQ_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${CMAKE_SOURCE_DIR}/cmake/zumq.pc.in ${CMAKE_BINARY_DIR}/zumq.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/zumq.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zumq)
install(FILES ${CMAKE_SOURCE_DIR}/docs/man/zumq.3 DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)

# The installed library as other programs see it (tests/library/installed_library_test.sh).
if(ZUMQ_TESTS AND NOT WIN32 AND NOT ZUMQ_FUZZ AND NOT ZUMQ_SANITIZE AND NOT ZUMQ_TSAN)
  add_test(NAME InstalledLibrary.BuildsAndRunsWithPkgConfigAndFindPackage
           COMMAND ${CMAKE_SOURCE_DIR}/tests/library/installed_library_test.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
  set_tests_properties(InstalledLibrary.BuildsAndRunsWithPkgConfigAndFindPackage PROPERTIES LABELS library TIMEOUT 600)
endif()
