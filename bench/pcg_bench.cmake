# The preload of a tree of 26 precompiled graph files, against protobuf
# parsing of the same files alone.
calyra_add_bench(pcg_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/pcg_bench.cc
                 LINK osk_host_graph platform_fake_ion platform_log calyra_base)
