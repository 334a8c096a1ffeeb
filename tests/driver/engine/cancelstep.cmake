# What a cancel that cuts a device wait leaves at the scanner, with a scanner that answers late.
kelvadrv_unit_test(test_cancel_in_step LABELS threaded RESOURCE_LOCK tmp_DrvLog)
