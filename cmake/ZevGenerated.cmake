# Generated headers, below ${CMAKE_BINARY_DIR}/generated and on zev_platform's
# public include path, so every unit includes them as "platform/<Name>.h".
set(ZEV_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)

# The product version, from project(VERSION).
configure_file(${CMAKE_SOURCE_DIR}/cmake/Version.h.in ${ZEV_GENERATED_DIR}/platform/Version.h @ONLY)

# The packaged systemd units, embedded for --install. Editing a unit reconfigures.
file(GLOB zev_unit_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/packaging/systemd/*.service)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${zev_unit_files})
set(ZEV_PACKAGED_UNITS "")
foreach(unit IN LISTS zev_unit_files)
  get_filename_component(program ${unit} NAME_WE)
  file(READ ${unit} text)
  if(text MATCHES "\\)zevunit\"")
    message(FATAL_ERROR "${unit} holds the raw string delimiter )zevunit\"")
  endif()
  string(APPEND ZEV_PACKAGED_UNITS "    {\"${program}\", R\"zevunit(${text})zevunit\"},\n")
endforeach()
configure_file(${CMAKE_SOURCE_DIR}/cmake/PackagedUnits.h.in
               ${ZEV_GENERATED_DIR}/platform/PackagedUnits.h @ONLY)

target_include_directories(zev_platform PUBLIC ${ZEV_GENERATED_DIR})
