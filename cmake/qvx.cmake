# Shared build helpers of the project.

set(QVX_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)

# Test sources are compiled unoptimised in every build: assertion macros are most of their code,
# and optimising them triples the build's time, while the code under test keeps the build's level.
set(QVX_TEST_OPTIONS -O0)
# Test support that does real work (synthetic scenes and sample pictures rendered pixel by pixel)
# is optimised in every build: unoptimised and sanitised, it would be most of the test run.
set(QVX_TEST_SUPPORT_OPTIONS -O2)
# In the tree that also builds the fuzz targets, the fuzzers' coverage instrumentation steers
# them only, and no fuzz target links test sources or the picture renderers: those go without
# it (a comparison hook on every assertion and pixel), keeping ASan and UBSan.
if(QVX_FUZZ)
  list(APPEND QVX_TEST_OPTIONS -fno-sanitize=fuzzer-no-link)
  list(APPEND QVX_TEST_SUPPORT_OPTIONS -fno-sanitize=fuzzer-no-link)
endif()

# GoogleTest's header, precompiled once for every test executable: it is half of a small test
# source's compile time, and one copy per executable would be 100 MB each (more sanitised). The
# owner is an executable itself, so its flags are the ones its users compile with. Made once,
# at the top level, before any test executable.
function(qvx_test_pch_owner)
  set(src ${CMAKE_BINARY_DIR}/qvx-test-pch.cpp)
  file(CONFIGURE OUTPUT ${src} CONTENT "int main() { return 0; }\n")
  add_executable(qvx-test-pch EXCLUDE_FROM_ALL ${src})
  target_compile_options(qvx-test-pch PRIVATE ${QVX_WARNINGS} ${QVX_TEST_OPTIONS})
  target_precompile_headers(qvx-test-pch PRIVATE <gtest/gtest.h>)
  target_link_libraries(qvx-test-pch PRIVATE GTest::gtest Threads::Threads)
endfunction()

# What every test executable gets: the test options above, the shared precompiled GoogleTest
# header and a fresh folder per test (tests/support/dir).
function(qvx_test_executable name)
  target_compile_options(${name} PRIVATE ${QVX_WARNINGS} ${QVX_TEST_OPTIONS})
  target_precompile_headers(${name} REUSE_FROM qvx-test-pch)
  target_link_libraries(${name} PRIVATE qvx-test-dir GTest::gtest GTest::gtest_main Threads::Threads)
endfunction()

# qvx_sources(<out-var> <dir>...) : every C/C++ source below the given folders
function(qvx_sources out)
  set(all)
  foreach(d ${ARGN})
    file(GLOB_RECURSE s CONFIGURE_DEPENDS ${d}/*.cpp ${d}/*.c)
    list(APPEND all ${s})
  endforeach()
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# qvx_object_library(<name> SOURCES ... INCLUDE ... LINK ... DEFINES ...)
# One set of position-independent objects, hidden by default; exported symbols carry
# the library's *_API macro.
function(qvx_object_library name)
  cmake_parse_arguments(A "" "" "SOURCES;INCLUDE;LINK;DEFINES" ${ARGN})
  add_library(${name} OBJECT ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${A_INCLUDE})
  target_compile_options(${name} PRIVATE ${QVX_WARNINGS})
  target_compile_definitions(${name} PUBLIC ${A_DEFINES})
  target_link_libraries(${name} PUBLIC ${A_LINK})
endfunction()

# Tests beside a library: every tests/*.cpp of <dir> goes into one executable. RESOURCE_LOCK
# serialises its tests with every other test that names the same resource.
function(qvx_add_tests name dir)
  cmake_parse_arguments(A "" "RESOURCE_LOCK" "LINK;ENV;LABELS" ${ARGN})
  if(NOT QVX_TESTS)
    return()
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  qvx_test_executable(${name})
  target_link_libraries(${name} PRIVATE ${A_LINK} GTest::gmock)
  target_compile_definitions(${name} PRIVATE QVX_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data")
  # an empty value would vanish from the flat list and shift the pairs after it
  set(props)
  if(A_LABELS)
    list(APPEND props LABELS "${A_LABELS}")
  endif()
  if(A_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK "${A_RESOURCE_LOCK}")
  endif()
  qvx_discover_tests(${name} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} PROPERTIES ${props} ENV ${A_ENV})
endfunction()

# The environment every GL test runs in: Mesa's software rasteriser on the surfaceless platform.
# llvmpipe rasterises on the test's own thread (LP_NUM_THREADS=0): its worker threads still
# running at exit make LeakSanitizer's tracer fail the run.
set(QVX_TEST_ENV EGL_PLATFORM=surfaceless LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=llvmpipe LP_NUM_THREADS=0)

# qvx_discover_tests(<target> [WORKING_DIRECTORY <dir>] [TEST_PREFIX <prefix>]
#                    [PROPERTIES <name> <value>...] [ENV <VAR=value>...])
# gtest_discover_tests hands PROPERTIES on to its discovery script as one flat list, so a
# list-valued property such as ENVIRONMENT keeps only its first entry there. The environment
# (QVX_TEST_ENV, then ENV, a later entry winning) is therefore set by a file of our own that
# ctest reads after the discovered tests, on every test of the executable. The values of
# PROPERTIES must be single, non-empty words for the same reason. The same file gives the
# longest tests their cost from tests/test-costs.txt, which orders a fresh tree's first run; a
# name there is matched without the comment ctest gives a parameterised test (its value, which
# may hold a path of the build tree).
function(qvx_discover_tests target)
  cmake_parse_arguments(A "" "WORKING_DIRECTORY;TEST_PREFIX" "PROPERTIES;ENV" ${ARGN})
  set(list_var ${target}_TESTS)
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST TEST_LIST ${list_var}
    WORKING_DIRECTORY ${A_WORKING_DIRECTORY} TEST_PREFIX "${A_TEST_PREFIX}" PROPERTIES ${A_PROPERTIES})
  set(env ${QVX_TEST_ENV} ${A_ENV})
  set(env_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_environment.cmake")
  file(WRITE ${env_file}
    "if(${list_var})\n"
    "  set_tests_properties(\${${list_var}} PROPERTIES ENVIRONMENT [==[${env}]==])\n"
    "  set(bare_names)\n"
    "  foreach(name IN LISTS ${list_var})\n"
    "    string(REGEX REPLACE \"  # .*$\" \"\" name \"\${name}\")\n"
    "    list(APPEND bare_names \"\${name}\")\n"
    "  endforeach()\n"
    "  file(STRINGS [==[${CMAKE_SOURCE_DIR}/tests/test-costs.txt]==] costs REGEX \"^[0-9]+ \")\n"
    "  foreach(line IN LISTS costs)\n"
    "    string(REGEX MATCH \"^([0-9]+) ([^#]*[^# ])\" cost_and_name \"\${line}\")\n"
    "    list(FIND bare_names \"\${CMAKE_MATCH_2}\" at)\n"
    "    if(at GREATER -1)\n"
    "      list(GET ${list_var} \${at} name)\n"
    "      set_tests_properties(\"\${name}\" PROPERTIES COST \${CMAKE_MATCH_1})\n"
    "    endif()\n"
    "  endforeach()\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${env_file})
endfunction()

# qvx_framework_library(<name> SRC <dir> INCLUDE ... LINK ... DEFINES ...)
# A framework deliverable: shared library <name> plus the position-independent archive
# <name>-static from the same objects. Nothing is created while <dir> holds no sources,
# so the tree builds at every step.
function(qvx_framework_library name)
  cmake_parse_arguments(A "" "SRC" "INCLUDE;LINK;DEFINES" ${ARGN})
  qvx_sources(srcs ${A_SRC})
  if(NOT srcs)
    return()
  endif()
  qvx_object_library(${name}-obj SOURCES ${srcs} INCLUDE ${A_INCLUDE} LINK ${A_LINK} DEFINES ${A_DEFINES})
  add_library(${name} SHARED)
  target_link_libraries(${name} PUBLIC ${name}-obj)
  add_library(${name}-static STATIC)
  target_link_libraries(${name}-static PUBLIC ${name}-obj)
endfunction()

# Link a self-contained shared library (the calibration core) so that the framework
# archives it embeds stay private to it: on Linux same-named exported symbols of two
# libraries in one process would otherwise interpose each other.
function(qvx_embed_privately target)
  target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL)
  # clang puts the sanitizer runtimes into the executable only, so a fuzz build's shared
  # library leaves their symbols to the program that loads it
  if(NOT QVX_FUZZ)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()
