# cmake -DLIBRARY=<libmevra.so> -P check_exports.cmake: fails unless the library's defined
# dynamic symbols are exactly the 17 qvx_cal_smart_ entry points.
set(expected
  qvx_cal_smart_close qvx_cal_smart_estimate_chessboard qvx_cal_smart_findchessboard qvx_cal_smart_findmarker
  qvx_cal_smart_getCandidateCount qvx_cal_smart_getCloudMappingPoint qvx_cal_smart_getImgMappingPoints
  qvx_cal_smart_getMappingPoint qvx_cal_smart_getMappingScore qvx_cal_smart_getPhyCloudMappingPoints
  qvx_cal_smart_load_camconfig qvx_cal_smart_open qvx_cal_smart_regRectMarkerContour qvx_cal_smart_sendData
  qvx_cal_smart_set_image qvx_cal_smart_updateRectMarker qvx_cal_smart_validateRectMarker)
execute_process(COMMAND nm -D --defined-only ${LIBRARY} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(found)
foreach(line ${lines})
  if(line MATCHES "^[0-9a-f]+ [A-Za-z] (.+)$")  # address, type, name
    list(APPEND found ${CMAKE_MATCH_1})
  endif()
endforeach()
list(SORT found)
list(SORT expected)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "exports of ${LIBRARY}:\n  ${found}\nexpected:\n  ${expected}")
endif()
