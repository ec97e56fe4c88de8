# The Tessel LSTM client's eight-bit step and Int8MatMulAccumulate against
# Eigen, the library's float LSTM, a naive loop and gemmlowp.
calyra_add_bench(tessel_lstm_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tessel_lstm_bench.cc
                 LINK ocr_tessel_test_models ${OCR_TESSEL_LSTM_CLIENT_LINK} ${CALYRA_NN_TOOLKIT_LINK})
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/tessel_lstm_bench.cc
  PROPERTIES COMPILE_OPTIONS "${CALYRA_NN_SIMD_FLAGS}")
