# The XPR0 picture decoder, its PNG output and the cache by content.
pendrel_add_fuzzer(picture SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/PictureFuzz.cpp LIBS pendrel_picture)
