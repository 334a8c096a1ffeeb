# Shared by the driver's test folders: a GoogleTest program linked against the driver's objects
# and the simulated scanner (usbsim) in place of libusb.
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)
include(GoogleTest)

function(kelvadrv_unit_test name)
  cmake_parse_arguments(T "" "" "LABELS;RESOURCE_LOCK;SOURCES" ${ARGN})
  add_executable(${name} ${name}.cpp ${T_SOURCES})
  target_link_libraries(${name} PRIVATE kelvadrv_obj usbsim GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}
    ${PROJECT_SOURCE_DIR}/tests/driver/unit)
  set(props TIMEOUT ${BRV_TEST_TIMEOUT})
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  if(T_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
  gtest_discover_tests(${name} PROPERTIES ${props})
endfunction()
