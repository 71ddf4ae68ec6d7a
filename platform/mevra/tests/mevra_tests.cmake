# Tests of libmevra.so: the exports, the two modes, and detection on rendered pictures of the
# sample's front camera (whose pose the core's camera computes).
if(NOT TARGET qvsvm-core-Q70-obj OR NOT TARGET qvx-test-scene)
  return()
endif()
qvx_add_tests(mevra-tests ${dir} LINK mevra-static qvsvm-core-Q70-obj svm-base-Z00 qvx-test-scene)
target_link_libraries(mevra-tests PRIVATE qvsvm-test-sample)
target_compile_definitions(mevra-tests PRIVATE MEVRA_LIBRARY_PATH="$<TARGET_FILE:mevra>")
add_dependencies(mevra-tests mevra)

# exactly the 17 entry points leave the shared library
add_test(NAME mevra-exports COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:mevra>
  -P ${dir}/check_exports.cmake)
