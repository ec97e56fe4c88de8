# Engine text conversion against glibc iconv.
calyra_add_bench(kyro_text_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/kyro_text_bench.cc
                 LINK kyro_line_detector)
