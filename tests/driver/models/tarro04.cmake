# The full-line colour sensor family (CTarro04, CTarro24, CTarro25, their branches, CFenna02)
# and the partner brand's CJorra01 and CJorra02. Profiles read the debug settings in /tmp/DrvLog.
kelvadrv_unit_test(test_tarro04_rules DRV_LOG WRITES)
kelvadrv_unit_test(test_tarro04_family DRV_LOG WRITES)
kelvadrv_unit_test(test_tarro04_sweep DRV_LOG WRITES)
kelvadrv_unit_test(test_tarro04_scans LABELS threaded DRV_LOG WRITES)
