pendrel_add_fuzzer(description SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/DescriptionFuzz.cpp LIBS pendrel_archive)
