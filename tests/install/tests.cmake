# Installs into a temporary prefix and builds consumers against it.
if(NOT LOOMWIRE_SANITIZE)
  add_test(NAME install.consumers
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/install/check_install.sh
                   ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR})
  # The server runs the GLib example built against the installed package.
  set_tests_properties(install.consumers PROPERTIES
    LABELS integration
    TIMEOUT 300
    FIXTURES_REQUIRED server
    ENVIRONMENT "LOOMWIRE_TEST_SERVER_DIR=${LOOMWIRE_TEST_SERVER_DIR}")
endif()
