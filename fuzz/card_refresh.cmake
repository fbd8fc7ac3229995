# The card pane's model built from damaged demo cards, with every info text and export.
if(TARGET pendrel_card)
  pendrel_add_fuzzer(card_refresh SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/CardRefreshFuzz.cpp LIBS pendrel_card)
endif()
