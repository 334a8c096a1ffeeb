# The maintenance exports (NVRAM records, tagged values, buttons, device commands) through
# the exported functions against the simulated scanner. They initialise the driver, which
# reads its debug configuration in the shared /tmp/DrvLog.
kelvadrv_unit_test(test_maint_nvram DRV_LOG READS)
kelvadrv_unit_test(test_maint_commands DRV_LOG READS)
kelvadrv_unit_test(test_maint_tagged DRV_LOG READS)
kelvadrv_unit_test(test_maint_threads LABELS threaded DRV_LOG READS)
