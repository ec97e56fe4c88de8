# Device acquisition, reset and deletion of the host API on the fake IPU
# driver, against the same driver commands issued directly.
calyra_add_bench(osk_device_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/osk_device_bench.cc
                 LINK osk_host_api fake_mosaro platform_fake_ion calyra_base)
