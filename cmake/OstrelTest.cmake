# ostrel_test(NAME SOURCES... LIBS ... [LABELS ...])
# One GoogleTest binary; every test case becomes its own CTest test so they run in parallel.
# The fuzz build keeps the target (for the settings made on it) but neither builds nor runs it.
function(ostrel_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(OSTREL_FUZZ)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${T_LABELS}")
endfunction()
