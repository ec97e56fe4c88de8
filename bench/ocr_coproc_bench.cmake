# The co-processor OCR wrapper against a memcpy of its batch's bytes.
calyra_add_bench(ocr_coproc_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ocr_coproc_bench.cc
  LINK ${CALYRA_OCR_COPROC_OBJECTS} calyra_base ${CMAKE_DL_LIBS})
add_dependencies(ocr_coproc_bench platform_nnapi_standins)
