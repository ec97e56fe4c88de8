# The IPU device interface's copies of a 12 MP int16 buffer to its device
# buffer and back, against memcpy of the same bytes.
calyra_add_bench(ipu_device_interface_bench
                 SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ipu_device_interface_bench.cc
                 LINK halide_ipu_runtime fake_mosaro calyra_hal platform_fake_ion platform_log
                      calyra_base)
