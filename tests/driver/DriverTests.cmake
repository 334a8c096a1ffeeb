# Shared by the driver's test folders: a GoogleTest program linked against the driver's objects
# and the simulated scanner (usbsim) in place of libusb.
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)
include(GoogleTest)

# A program with the resource lock tmp_DrvLog touches the fixed folder /tmp/DrvLog: it also
# holds that folder's lock against programs of other runs on this machine (drv_log_lock.h).
function(kelvadrv_unit_test name)
  cmake_parse_arguments(T "" "" "LABELS;RESOURCE_LOCK;SOURCES" ${ARGN})
  if("tmp_DrvLog" IN_LIST T_RESOURCE_LOCK)
    list(APPEND T_SOURCES ${PROJECT_SOURCE_DIR}/tests/driver/unit/drv_log_lock_environment.cpp)
  endif()
  add_executable(${name} ${name}.cpp ${T_SOURCES})
  target_link_libraries(${name} PRIVATE kelvadrv_obj usbsim GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}
    ${PROJECT_SOURCE_DIR}/tests/driver/unit)
  set(props TIMEOUT 120)
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  if(T_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
  gtest_discover_tests(${name} PROPERTIES ${props})
endfunction()
