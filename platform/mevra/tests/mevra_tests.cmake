# Tests of libmevra.so: the exports, the two modes, and detection on rendered pictures of the
# sample's front camera (whose pose the core's camera computes).
if(NOT TARGET qvsvm-core-Q70-obj OR NOT TARGET qvx-test-scene)
  return()
endif()
qvx_add_tests(mevra-tests ${dir} LINK mevra-static qvsvm-core-Q70-obj svm-base-Z00 qvx-test-scene)
set(MEVRA_TEST_SAMPLE ${CMAKE_SOURCE_DIR}/tests/support/sample/sample.cpp ${CMAKE_SOURCE_DIR}/tests/support/sample/sample_atlas.cpp)
target_sources(mevra-tests PRIVATE ${MEVRA_TEST_SAMPLE})
set_source_files_properties(${MEVRA_TEST_SAMPLE} PROPERTIES COMPILE_OPTIONS "${QVX_TEST_SUPPORT_OPTIONS}"
  SKIP_PRECOMPILE_HEADERS ON)
target_include_directories(mevra-tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/sample)
target_compile_definitions(mevra-tests PRIVATE MEVRA_LIBRARY_PATH="$<TARGET_FILE:mevra>")
add_dependencies(mevra-tests mevra)

# exactly the 17 entry points leave the shared library
add_test(NAME mevra-exports COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:mevra>
  -P ${dir}/check_exports.cmake)
