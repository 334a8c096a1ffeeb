# Rebuilds of the device list among other threads' calls, and the device lock's turns.
kelvadrv_unit_test(test_driver_rebuild LABELS threaded DRV_LOG READS)
# A process's exit while its threads wait inside the driver (a forked child).
kelvadrv_unit_test(test_driver_exit LABELS threaded DRV_LOG READS)
