# The online service's configuration file, served over loopback HTTP.
if(TARGET pendrel_online)
  pendrel_add_fuzzer(online_config SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/OnlineConfigFuzz.cpp LIBS pendrel_online)
endif()
