# zev_add_program(LIB EXE): every .cpp below the current folder but main.cpp becomes the
# static library LIB (so tests link the program's units), main.cpp the program EXE.
function(zev_add_program lib exe)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX ".*/main\\.cpp$")
  add_library(${lib} STATIC ${sources})
  target_link_libraries(${lib} PUBLIC ${ARGN})
  add_executable(${exe} main.cpp)
  target_link_libraries(${exe} PRIVATE ${lib})
endfunction()
