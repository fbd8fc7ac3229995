pendrel_add_fuzzer(pcdb_index SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/PcdbIndexFuzz.cpp LIBS pendrel_pcdb)
