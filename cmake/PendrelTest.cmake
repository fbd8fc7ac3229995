# pendrel_add_test(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2 [QT])
# One GoogleTest (or QtTest with QT) binary per behaviour group; each runs offscreen
# with its own XDG folders so no test touches the user's real files, and with a session bus
# address that leads nowhere so that none reaches the user's desktop keyring.
function(pendrel_add_test name)
  cmake_parse_arguments(T "QT" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(T_QT)
    target_link_libraries(${name} PRIVATE ${T_LIBS} Qt6::Test)
  else()
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  endif()
  target_compile_definitions(${name} PRIVATE PENDREL_SOURCE_DIR="${PENDREL_ROOT}")
  add_test(NAME ${name} COMMAND ${name})
  set(tmp ${CMAKE_CURRENT_BINARY_DIR}/${name}.home)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;XDG_RUNTIME_DIR=${tmp}/run;XDG_CONFIG_HOME=${tmp}/config;XDG_DATA_HOME=${tmp}/data;XDG_CACHE_HOME=${tmp}/cache;HOME=${tmp};TMPDIR=${tmp}/tmp;DBUS_SESSION_BUS_ADDRESS=unix:path=${tmp}/run/no-session-bus;ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1")
  file(MAKE_DIRECTORY ${tmp}/run ${tmp}/config ${tmp}/data ${tmp}/cache ${tmp}/tmp)
  # Qt insists on a private runtime folder.
  file(CHMOD ${tmp}/run DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
endfunction()
