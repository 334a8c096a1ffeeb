# How calls, the driver's end and cancels meet the clean-up of a command a cancel cut.
kelvadrv_unit_test(test_cleanup_waits LABELS threaded DRV_LOG READS)
kelvadrv_unit_test(test_cleanup_exit LABELS threaded DRV_LOG READS)
kelvadrv_unit_test(test_cleanup_pauses LABELS threaded DRV_LOG READS)
