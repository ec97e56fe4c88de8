# Launches of an unstriped job on the fake IPU driver, against replaying the
# launch's own driver commands directly on the fake.
calyra_add_bench(job_launch_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/job_launch_bench.cc
                 LINK osk_host_graph calyra_hal fake_mosaro platform_fake_ion platform_log
                      calyra_base)
