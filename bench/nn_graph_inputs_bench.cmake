# A graph run on a classifier's batch, its input copied into the context
# against taken over, beside memcpy of the same bytes.
calyra_add_bench(nn_graph_inputs_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/nn_graph_inputs_bench.cc
  LINK ${CALYRA_NN_OPS_LINK} calyra_files calyra_status)
target_compile_definitions(nn_graph_inputs_bench PRIVATE LATIN_DIR="${OCR_LATIN_DIR}")
add_dependencies(nn_graph_inputs_bench ocr_latin_data)
