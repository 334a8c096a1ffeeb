# Shared by the driver's test folders: a GoogleTest program linked against the driver's objects
# and the simulated scanner (usbsim) in place of libusb.
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)
include(GoogleTest)

# Another process that logs into /tmp/DrvLog while a test reads the log (drv_log_support.h).
if(NOT TARGET drv_log_neighbour)
  add_executable(drv_log_neighbour ${PROJECT_SOURCE_DIR}/tests/driver/unit/drv_log_neighbour.cpp)
  target_link_libraries(drv_log_neighbour PRIVATE kelvadrv_obj usbsim Threads::Threads)
endif()

# A program with the resource lock tmp_DrvLog touches the fixed folder /tmp/DrvLog: it also
# holds that folder's lock against programs of other runs on this machine (drv_log_lock.h),
# and may start drv_log_neighbour beside it.
function(kelvadrv_unit_test name)
  cmake_parse_arguments(T "" "" "LABELS;RESOURCE_LOCK;SOURCES" ${ARGN})
  if("tmp_DrvLog" IN_LIST T_RESOURCE_LOCK)
    list(APPEND T_SOURCES ${PROJECT_SOURCE_DIR}/tests/driver/unit/drv_log_lock_environment.cpp)
  endif()
  add_executable(${name} ${name}.cpp ${T_SOURCES})
  target_link_libraries(${name} PRIVATE kelvadrv_obj usbsim GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}
    ${PROJECT_SOURCE_DIR}/tests/driver/unit)
  if("tmp_DrvLog" IN_LIST T_RESOURCE_LOCK)
    target_compile_definitions(${name} PRIVATE DRV_LOG_NEIGHBOUR="$<TARGET_FILE:drv_log_neighbour>")
    add_dependencies(${name} drv_log_neighbour)
  endif()
  set(props TIMEOUT ${BRV_TEST_TIMEOUT})
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  if("threaded" IN_LIST T_LABELS)
    add_dependencies(driver_threaded_tests ${name})
  endif()
  if(T_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
  gtest_discover_tests(${name} PROPERTIES ${props})
endfunction()
