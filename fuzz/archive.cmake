pendrel_add_fuzzer(archive SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/archive_fuzzer.cpp LIBS pendrel_archive)
