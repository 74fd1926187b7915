# zev_add_unit_tests(DIR LIBS...): every *Test.cpp below DIR becomes its own
# GoogleTest executable and one ctest entry per test case.
include(GoogleTest)
find_package(GTest REQUIRED)

function(zev_add_unit_tests dir)
  file(GLOB_RECURSE test_sources CONFIGURE_DEPENDS ${dir}/*Test.cpp)
  foreach(src IN LISTS test_sources)
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    target_link_libraries(${name} PRIVATE ${ARGN} zev_testsupport GTest::gtest GTest::gtest_main GTest::gmock)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30 PROPERTIES LABELS unit)
  endforeach()
endfunction()
