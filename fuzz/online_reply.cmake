pendrel_add_fuzzer(online_reply SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/OnlineReplyFuzz.cpp LIBS pendrel_online)
