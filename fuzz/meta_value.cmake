# The Xbox meta files: text, values by key, title ids from folder names.
pendrel_add_fuzzer(meta_value SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/MetaValueFuzz.cpp LIBS pendrel_archive)
