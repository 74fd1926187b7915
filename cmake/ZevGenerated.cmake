# Generated headers, below ${CMAKE_BINARY_DIR}/generated and on zev_platform's
# public include path, so every unit includes them as "platform/<Name>.h".
set(ZEV_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)

# The product version, from project(VERSION).
configure_file(${CMAKE_SOURCE_DIR}/cmake/Version.h.in ${ZEV_GENERATED_DIR}/platform/Version.h @ONLY)

target_include_directories(zev_platform PUBLIC ${ZEV_GENERATED_DIR})
