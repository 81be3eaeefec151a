# The failing-call shim the tests preload (tests/shim/failcall.c): plain C,
# never instrumented, so that it sits beside a sanitizer's runtime in one
# process without being one more thing the sanitizer watches. Built with the
# tests only, and only where they are: a package installed from the registry
# carries none.
if(STAGEGLASS_TESTS AND EXISTS ${CMAKE_SOURCE_DIR}/tests/shim/failcall.c)
  add_library(failcall SHARED ${CMAKE_SOURCE_DIR}/tests/shim/failcall.c)
  target_compile_options(failcall PRIVATE -fno-sanitize=all)
  target_link_options(failcall PRIVATE -fno-sanitize=all)
  target_link_libraries(failcall PRIVATE ${CMAKE_DL_LIBS} Threads::Threads)
endif()
