# The FATX file system over the emulated adapter.
pendrel_add_fuzzer(fatx_mount SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fatx_mount.cpp LIBS pendrel_usb)
