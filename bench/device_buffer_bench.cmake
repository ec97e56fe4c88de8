# Device buffers of the host API over the fake ION allocator, against
# malloc/free, memcpy into heap memory and a bare condition-variable
# ping-pong.
calyra_add_bench(device_buffer_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/device_buffer_bench.cc
                 LINK osk_host_api platform_fake_ion calyra_base)
