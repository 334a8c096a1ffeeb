# Base-only, fixed-transfer, CTarro19-lineage and CIS-section profiles and the special gamma.
# Tests that build profiles read the debug settings in /tmp/DrvLog.
kelvadrv_unit_test(test_special_gamma)
kelvadrv_unit_test(test_profile_rules RESOURCE_LOCK tmp_DrvLog)
kelvadrv_unit_test(test_profile_sweep RESOURCE_LOCK tmp_DrvLog)
kelvadrv_unit_test(test_profile_table RESOURCE_LOCK tmp_DrvLog)
kelvadrv_unit_test(test_profile_scans LABELS threaded RESOURCE_LOCK tmp_DrvLog)
