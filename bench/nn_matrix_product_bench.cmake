# The inference library's products against Eigen and gemmlowp called directly.
calyra_add_bench(nn_matrix_product_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/nn_matrix_product_bench.cc
  LINK ${CALYRA_NN_LINK})
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/nn_matrix_product_bench.cc
  PROPERTIES COMPILE_OPTIONS "${CALYRA_NN_SIMD_FLAGS}")
