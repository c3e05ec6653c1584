# -DKORVANE_SANITIZE=thread|address builds every target of the tree with a sanitizer.
# "address" also turns on UndefinedBehaviorSanitizer. Suppressions live in tests/sanitizers/.
set(KORVANE_SANITIZE "" CACHE STRING "Build with a sanitizer: thread or address (empty: none)")
set_property(CACHE KORVANE_SANITIZE PROPERTY STRINGS "" thread address)

if(KORVANE_SANITIZE STREQUAL "thread")
  set(_korvane_sanitize_flags -fsanitize=thread)
elseif(KORVANE_SANITIZE STREQUAL "address")
  set(_korvane_sanitize_flags -fsanitize=address,undefined -fno-omit-frame-pointer)
elseif(NOT KORVANE_SANITIZE STREQUAL "")
  message(FATAL_ERROR "KORVANE_SANITIZE must be thread, address or empty, not '${KORVANE_SANITIZE}'")
endif()

if(_korvane_sanitize_flags)
  # Sanitizer reports need line numbers and a readable stack.
  add_compile_options(${_korvane_sanitize_flags} -g -O1)
  add_link_options(${_korvane_sanitize_flags})
  message(STATUS "Sanitizer build: ${KORVANE_SANITIZE}")
endif()
