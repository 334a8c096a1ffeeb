# Byte pipes, JFIF writer, scan parameter check, gamma/matrix/calibration and background.
kelvadrv_unit_test(test_pipe LABELS threaded)
kelvadrv_unit_test(test_jfif)
target_link_libraries(test_jfif PRIVATE jpeg)
kelvadrv_unit_test(test_scanparam)
kelvadrv_unit_test(test_calibration DRV_LOG READS)
kelvadrv_unit_test(test_background LABELS threaded DRV_LOG READS)
