# Each FakeClient test runs its stand-in from a folder of its own, but under the real client's
# image name, and on Windows the launcher asks for and ends the client by that name (tasklist,
# taskkill /IM): two such tests at once would see or end each other's stand-in.
foreach(test IN LISTS test_collector_TESTS)
  if(test MATCHES "^FakeClient\\.")
    set_tests_properties("${test}" PROPERTIES RESOURCE_LOCK albiondata-client-image)
  endif()
endforeach()
