# Line decoding against memcpy of its scores, and the code-font model.
calyra_add_bench(ocr_line_decode_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ocr_line_decode_bench.cc
                 LINK ocr_codefont ${OCR_LINE_DECODING_LINK} ${OCR_TESSEL_LSTM_CLIENT_LINK})
