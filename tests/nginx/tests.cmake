# nginx on loopback for the HTTP/2 tests (tests/platform/http2_itest.cc):
# HTTPS offering HTTP/2, HTTPS with HTTP/1.1 only and plain http, started
# and stopped by the CTest fixture "nginx" (tests/nginx/ctl.py). Only those
# tests require it; they find it through LOOMWIRE_NGINX_DIR and trust its
# CA. As every *_itest.cc they also require the fixture "server" (CTest
# adds to a fixture list, never takes from it), which they do not use.
set(LOOMWIRE_NGINX_DIR ${CMAKE_CURRENT_BINARY_DIR}/nginx-state)
set(nginx_ctl ${CMAKE_CURRENT_LIST_DIR}/ctl.py)
add_test(NAME nginx.start COMMAND python3 ${nginx_ctl} start ${LOOMWIRE_NGINX_DIR})
add_test(NAME nginx.stop COMMAND python3 ${nginx_ctl} stop ${LOOMWIRE_NGINX_DIR})
set_tests_properties(nginx.start PROPERTIES FIXTURES_SETUP nginx LABELS integration)
set_tests_properties(nginx.stop PROPERTIES FIXTURES_CLEANUP nginx LABELS integration)

# The discovered cases get their properties from a file CTest reads after
# their list. ENVIRONMENT_MODIFICATION applies on top of the ENVIRONMENT
# every case gets (tests/CMakeLists.txt), so LOOMWIRE_CA_FILE names
# nginx's CA here.
if(TARGET platform_http2_itest)
  set(nginx_properties_file ${CMAKE_CURRENT_BINARY_DIR}/nginx_tests.cmake)
  file(WRITE ${nginx_properties_file}
       "if(platform_http2_itest_TESTS)\n"
       "  set_tests_properties(\${platform_http2_itest_TESTS} PROPERTIES\n"
       "    FIXTURES_REQUIRED nginx\n"
       "    ENVIRONMENT_MODIFICATION\n"
       "    [==[LOOMWIRE_NGINX_DIR=set:${LOOMWIRE_NGINX_DIR};LOOMWIRE_CA_FILE=set:${LOOMWIRE_NGINX_DIR}/ca.pem]==])\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES
               ${nginx_properties_file})
endif()
