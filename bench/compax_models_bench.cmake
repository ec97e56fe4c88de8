# The compiled models against gemmlowp and Eigen on their product shapes.
calyra_add_bench(compax_models_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/compax_models_bench.cc
  LINK ${OCR_COMPAX_LINK} ocr_compax_blob)
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/compax_models_bench.cc
  PROPERTIES COMPILE_OPTIONS "${CALYRA_NN_SIMD_FLAGS}")
