# CityHash128 against FarmHash's Fingerprint128 and memcpy.
find_library(FARMHASH_LIBRARY NAMES libfarmhash.a farmhash REQUIRED)
calyra_add_bench(city128_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/city128_bench.cc
                 LINK calyra_hash ${FARMHASH_LIBRARY})
