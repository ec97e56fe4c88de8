# NormalizeUtf8 against ICU's built-in nfkc_cf normaliser, RewriteToAscii
# against ICU's Latin-ASCII transliterator, on the same text.
find_package(ICU REQUIRED COMPONENTS uc i18n)
calyra_add_bench(string_util_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/string_util_bench.cc
  LINK ${VISION_STRING_UTIL_LINK} ICU::i18n ICU::uc platform_log)
