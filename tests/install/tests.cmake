# Installs into a temporary prefix, builds consumers and the guide's
# examples against it and runs the examples against the test server.
if(NOT LOOMWIRE_SANITIZE)
  add_test(NAME install.consumers
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/install/check_install.sh
                   ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR})
  # The examples, the GLib one included, run against the local test server.
  set_tests_properties(install.consumers PROPERTIES
    LABELS integration
    TIMEOUT 600
    FIXTURES_REQUIRED server
    ENVIRONMENT "LOOMWIRE_TEST_SERVER_DIR=${LOOMWIRE_TEST_SERVER_DIR};LOOMWIRE_WERROR=${LOOMWIRE_WERROR}")
endif()
