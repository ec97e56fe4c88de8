# The VRAM image writers against memcpy of the same bytes.
calyra_add_bench(vram_image_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/vram_image_bench.cc
                 LINK osk_host_graph platform_fake_ion calyra_base)
