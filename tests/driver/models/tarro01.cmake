# The CTarro01 lineage: lineage table, rules and stage lists, sweep and scans. Profiles read
# /tmp/DrvLog/Debug.conf when they are built, which other tests write: every program holds the lock.
kelvadrv_unit_test(test_tarro01_rules RESOURCE_LOCK tmp_DrvLog)
kelvadrv_unit_test(test_tarro01_lineage RESOURCE_LOCK tmp_DrvLog)
kelvadrv_unit_test(test_tarro01_sweep RESOURCE_LOCK tmp_DrvLog)
kelvadrv_unit_test(test_tarro01_scans LABELS threaded RESOURCE_LOCK tmp_DrvLog)
