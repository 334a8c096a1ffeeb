# The CTarro01 lineage: lineage table, rules and stage lists, sweep and scans.
kelvadrv_unit_test(test_tarro01_rules)
kelvadrv_unit_test(test_tarro01_lineage)
kelvadrv_unit_test(test_tarro01_sweep)
kelvadrv_unit_test(test_tarro01_scans LABELS threaded RESOURCE_LOCK tmp_DrvLog)
