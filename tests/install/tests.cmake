# Installs into a temporary prefix and builds consumers against it.
if(NOT LOOMWIRE_SANITIZE)
  add_test(NAME install.consumers
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/install/check_install.sh
                   ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR})
  set_tests_properties(install.consumers PROPERTIES LABELS unit TIMEOUT 300)
endif()
