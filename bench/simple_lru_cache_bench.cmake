# The pinning LRU cache against a std::unordered_map + std::list LRU.
calyra_add_bench(simple_lru_cache_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/simple_lru_cache_bench.cc
                 LINK calyra_cache calyra_hash calyra_cycle_timer calyra_base)
