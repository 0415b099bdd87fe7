# brivantel_add_qtest(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>] [TIMEOUT <s>])
#
# Builds one QtTest executable and registers it with CTest. Every test runs
# headless in a throw-away home: its own HOME and XDG folders, so that no test
# reads or writes the developer's real settings, keys or lock files. The
# system and session buses point at sockets that do not exist, so that no
# test reaches the machine's real ones, nor the developer's keyring through
# the session bus (tests of the power actions and of the keyring start buses
# of their own).
# Each test is labelled with its area, the folder of tests/ it lives in
# (`ctest -L store`), besides any LABELS given.
function(brivantel_add_qtest name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  file(RELATIVE_PATH area "${PROJECT_SOURCE_DIR}/tests" "${CMAKE_CURRENT_SOURCE_DIR}")
  string(REGEX REPLACE "/.*" "" area "${area}")
  if(NOT area STREQUAL "" AND NOT area MATCHES "^\\.\\.")
    list(PREPEND T_LABELS ${area})
    list(REMOVE_DUPLICATES T_LABELS)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test ${T_LIBS})
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(home "${CMAKE_BINARY_DIR}/testhome/${name}")
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${T_TIMEOUT}
    LABELS "${T_LABELS}"
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;HOME=${home};XDG_CONFIG_HOME=${home}/config;XDG_DATA_HOME=${home}/data;XDG_CACHE_HOME=${home}/cache;XDG_RUNTIME_DIR=${home}/runtime;DBUS_SYSTEM_BUS_ADDRESS=unix:path=${home}/runtime/no-system-bus;DBUS_SESSION_BUS_ADDRESS=unix:path=${home}/runtime/no-session-bus;http_proxy=;https_proxy=;HTTP_PROXY=;HTTPS_PROXY=;no_proxy=*;BRIVANTEL_TEST_SOURCE_DIR=${CMAKE_SOURCE_DIR};BRIVANTEL_TEST_BINARY_DIR=${CMAKE_BINARY_DIR}")
  file(MAKE_DIRECTORY "${home}/config" "${home}/data" "${home}/cache" "${home}/runtime")
  file(CHMOD "${home}/runtime" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
endfunction()
