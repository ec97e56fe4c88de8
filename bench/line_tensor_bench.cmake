# Line-image tensors against memcpy of the same bytes.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SEG_LEPT REQUIRED IMPORTED_TARGET lept)
calyra_add_bench(line_tensor_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/line_tensor_bench.cc
                 LINK ${OCR_TENSOR_LSTM_CLIENT_LINK})
