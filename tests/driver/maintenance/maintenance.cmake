# The maintenance exports (NVRAM records, tagged values, buttons, device commands) through
# the exported functions against the simulated scanner. They initialise the driver, which
# reads its debug configuration in the shared /tmp/DrvLog.
kelvadrv_unit_test(test_maint_nvram RESOURCE_LOCK tmp_DrvLog)
kelvadrv_unit_test(test_maint_commands RESOURCE_LOCK tmp_DrvLog)
kelvadrv_unit_test(test_maint_tagged RESOURCE_LOCK tmp_DrvLog)
kelvadrv_unit_test(test_maint_threads LABELS threaded RESOURCE_LOCK tmp_DrvLog)
