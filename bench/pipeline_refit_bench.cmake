# One stripe's re-fit of a 10-stage pipeline at 4032 x 3024 against memcpy of
# one 16-bit frame of that size.
calyra_add_bench(pipeline_refit_bench
                 SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/pipeline_refit_bench.cc
                 LINK glazer_sizing_testing calyra_base)
