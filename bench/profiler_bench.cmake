# The profiler's record path against protobuf's coded stream writing the same
# pre-built record into a file.
calyra_add_bench(profiler_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/profiler_bench.cc
                 LINK calyra_profiler calyra_base)
