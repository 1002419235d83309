# The GLib example (examples/glib), built against the tree's shared
# library, whose include path is the one an installed consumer has, and run
# against the local test server.
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0)
add_executable(glib_run_loop ${PROJECT_SOURCE_DIR}/examples/glib/glib_run_loop.cc)
target_compile_options(glib_run_loop PRIVATE -Wall -Wextra)
target_link_libraries(glib_run_loop PRIVATE loomwire PkgConfig::GLIB)
add_test(NAME glib.run_loop_example
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/run_with_server.sh
                 $<TARGET_FILE:glib_run_loop>)
set_tests_properties(glib.run_loop_example PROPERTIES
  FIXTURES_REQUIRED server
  LABELS integration
  TIMEOUT 180
  ENVIRONMENT "LOOMWIRE_TEST_SERVER_DIR=${LOOMWIRE_TEST_SERVER_DIR}")
