# Base-only, fixed-transfer, CTarro19-lineage and CIS-section profiles and the special gamma.
# Tests that build profiles read the debug settings in /tmp/DrvLog.
kelvadrv_unit_test(test_special_gamma)
kelvadrv_unit_test(test_profile_rules DRV_LOG WRITES)
kelvadrv_unit_test(test_profile_sweep DRV_LOG READS)
kelvadrv_unit_test(test_profile_table DRV_LOG WRITES)
kelvadrv_unit_test(test_profile_scans LABELS threaded DRV_LOG READS)
