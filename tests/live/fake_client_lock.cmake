# On Windows the launcher asks for and ends the data client by its image name (tasklist,
# taskkill /IM albiondata-client.exe), and the live page's exit stops its collector that way.
# Each FakeClient test runs its stand-in from a folder of its own but under that name, so a
# FakeClient test and a LivePage test (or two FakeClient tests) at once would see or end
# each other's stand-in: they take turns.
foreach(test IN LISTS test_collector_TESTS test_live_TESTS)
  if(test MATCHES "^(FakeClient|LivePage)\\.")
    set_tests_properties("${test}" PROPERTIES RESOURCE_LOCK albiondata-client-image)
  endif()
endforeach()
