# lwget: unit tests of its command line, progress bar and output rules
# (linked with lwget_core), and the command-line tests that run the real
# program against the local test server.
if(TARGET lwget_core)
  foreach(name options output progress)
    set(target lwget_${name}_cli_unittest)
    add_executable(${target} ${CMAKE_CURRENT_LIST_DIR}/${name}_cli_unittest.cc)
    target_link_libraries(${target} PRIVATE lwget_core GTest::gtest_main)
    loomwire_discover_tests(${target} lwget.${name} unit 60)
  endforeach()
endif()

if(TARGET lwget)
  add_test(NAME lwget.cli
           COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/cli_test.py
                   $<TARGET_FILE:lwget>)
  set(lwget_env "LOOMWIRE_TEST_SERVER_DIR=${LOOMWIRE_TEST_SERVER_DIR}"
                "LOOMWIRE_CA_FILE=${LOOMWIRE_TEST_SERVER_DIR}/ca.pem")
  # The sanitizers' own bookkeeping (shadow memory, freed-block quarantine)
  # makes resident memory say nothing about lwget's.
  if(LOOMWIRE_SANITIZE)
    list(APPEND lwget_env "LWGET_TEST_SANITIZED=1")
  endif()
  set_tests_properties(lwget.cli PROPERTIES
    FIXTURES_REQUIRED server
    LABELS integration
    TIMEOUT 300
    ENVIRONMENT "${lwget_env}")
endif()
