# What a cancel that cuts a device wait leaves at the scanner, with a scanner that answers late.
kelvadrv_unit_test(test_cancel_in_step LABELS threaded DRV_LOG READS)
# A cancel during the re-open of a scanner a failed transfer left out of step.
kelvadrv_unit_test(test_reopen_cancel LABELS threaded DRV_LOG READS)
