# The stage graph against Boost's graph library (header-only, bench and tests only).
calyra_add_bench(stage_graph_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/stage_graph_bench.cc
                 LINK glazer_representation_testing calyra_base)
