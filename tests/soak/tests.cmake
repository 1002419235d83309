# The soak: tens of thousands of mixed transfers and faults against a test
# server of its own, with resident memory, heap and descriptors checked to
# stay flat. Label "soak": `make test` leaves it out, `make soak` runs it.
# Not under the sanitizers, whose bookkeeping says nothing about the
# library's memory and slows the run past its time budget.
add_executable(soak ${CMAKE_CURRENT_LIST_DIR}/soak.cc)
target_link_libraries(soak PRIVATE loomwire_test_support)
if(NOT LOOMWIRE_SANITIZE)
  add_test(NAME soak
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/soak.sh ${PROJECT_BINARY_DIR})
  set_tests_properties(soak PROPERTIES LABELS soak TIMEOUT 400)
endif()
