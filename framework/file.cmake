# The framework's file object on its own, without Qt, so the CSV writer's
# tests and benchmark can use it; the framework library links it.
add_library(vellobrin_file STATIC ${CMAKE_CURRENT_LIST_DIR}/file.cpp)
target_include_directories(vellobrin_file PUBLIC ${PROJECT_SOURCE_DIR})
