# The CTarro01 lineage: lineage table, rules and stage lists, sweep and scans. Profiles read
# /tmp/DrvLog/Debug.conf when they are built, which other tests write: every program holds the lock.
kelvadrv_unit_test(test_tarro01_rules DRV_LOG READS)
kelvadrv_unit_test(test_tarro01_lineage DRV_LOG READS)
kelvadrv_unit_test(test_tarro01_sweep DRV_LOG READS)
kelvadrv_unit_test(test_tarro01_scans LABELS threaded DRV_LOG READS)
