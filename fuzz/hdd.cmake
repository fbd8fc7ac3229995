# The hard-disk dialect of the file system through the partition window.
pendrel_add_fuzzer(hdd_mount SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/hdd_mount.cpp LIBS pendrel_disk)
