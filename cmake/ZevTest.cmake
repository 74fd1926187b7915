# zev_add_gtests(DIR LABEL LIBS...): every *Test.cpp below DIR becomes its own
# GoogleTest executable, and each of its test cases a ctest entry with LABEL.
include(GoogleTest)
find_package(GTest REQUIRED)

function(zev_add_gtests dir label)
  file(GLOB_RECURSE test_sources CONFIGURE_DEPENDS ${dir}/*Test.cpp)
  foreach(src IN LISTS test_sources)
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    target_link_libraries(${name} PRIVATE ${ARGN} zev_testsupport GTest::gtest GTest::gtest_main GTest::gmock)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30 PROPERTIES LABELS ${label})
  endforeach()
endfunction()
