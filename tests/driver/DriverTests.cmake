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

# The environment that holds the lock of /tmp/DrvLog (drv_log_lock.h) for a whole test
# program, compiled once for the readers and once for the writers of the folder.
foreach(role reader writer)
  if(NOT TARGET drv_log_${role}_environment)
    add_library(drv_log_${role}_environment OBJECT
      ${PROJECT_SOURCE_DIR}/tests/driver/unit/drv_log_lock_environment.cpp)
    target_include_directories(drv_log_${role}_environment PRIVATE
      ${PROJECT_SOURCE_DIR}/tests/driver/unit)
    target_link_libraries(drv_log_${role}_environment PRIVATE GTest::gtest)
    if(role STREQUAL "writer")
      target_compile_definitions(drv_log_${role}_environment PRIVATE DRV_LOG_WRITER=1)
    endif()
  endif()
endforeach()

# kelvadrv_unit_test(NAME [LABELS L...] [DRV_LOG READS|WRITES] [SOURCES S...]): a program that
# touches the fixed folder /tmp/DrvLog holds that folder's lock against the programs of other
# runs on this machine for its whole run (drv_log_lock.h): shared when it only READS the debug
# configuration (it initialises the driver or builds a profile), alone when it WRITES the
# configuration or reads the log (and may start drv_log_neighbour beside it). Within one ctest
# run the resource group drvlog schedules them so (a writer takes every slot); ctest's resource
# lock tmp_DrvLog keeps the writers apart where no resource file is given.
function(kelvadrv_unit_test name)
  cmake_parse_arguments(T "" "DRV_LOG" "LABELS;SOURCES" ${ARGN})
  if(T_DRV_LOG STREQUAL "READS")
    list(APPEND T_SOURCES $<TARGET_OBJECTS:drv_log_reader_environment>)
  elseif(T_DRV_LOG STREQUAL "WRITES")
    list(APPEND T_SOURCES $<TARGET_OBJECTS:drv_log_writer_environment>)
  elseif(T_DRV_LOG)
    message(FATAL_ERROR "kelvadrv_unit_test(${name}): DRV_LOG is READS or WRITES, not ${T_DRV_LOG}")
  endif()
  add_executable(${name} ${name}.cpp ${T_SOURCES})
  target_link_libraries(${name} PRIVATE kelvadrv_obj usbsim GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}
    ${PROJECT_SOURCE_DIR}/tests/driver/unit)
  set(props TIMEOUT ${BRV_TEST_TIMEOUT})
  if(T_DRV_LOG STREQUAL "WRITES")
    target_compile_definitions(${name} PRIVATE DRV_LOG_NEIGHBOUR="$<TARGET_FILE:drv_log_neighbour>")
    add_dependencies(${name} drv_log_neighbour)
    list(APPEND props RESOURCE_LOCK tmp_DrvLog RESOURCE_GROUPS ${BRV_DRVLOG_WRITER_GROUP})
  elseif(T_DRV_LOG STREQUAL "READS")
    list(APPEND props RESOURCE_GROUPS drvlog:1)
  endif()
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  if("threaded" IN_LIST T_LABELS)
    add_dependencies(driver_threaded_tests ${name})
  endif()
  gtest_discover_tests(${name} PROPERTIES ${props})
endfunction()
