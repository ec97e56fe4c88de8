# Page time of two builds' libocr.so over the same pages, each in a child
# process called through a small JNI environment, the reads alternated (not a
# Google Benchmark: its own main; the builds are its arguments).
find_package(PkgConfig REQUIRED)
pkg_check_modules(LEPT REQUIRED IMPORTED_TARGET lept)
add_executable(ocr_page_pair_bench EXCLUDE_FROM_ALL
  ${CMAKE_CURRENT_SOURCE_DIR}/ocr_page_pair_bench.cc)
target_include_directories(ocr_page_pair_bench PRIVATE ${JNI_INCLUDE_DIRS})
target_link_libraries(ocr_page_pair_bench PRIVATE PkgConfig::LEPT ${CMAKE_DL_LIBS})
if(NOT TARGET benchmarks)
  add_custom_target(benchmarks)
endif()
add_dependencies(benchmarks ocr_page_pair_bench)
