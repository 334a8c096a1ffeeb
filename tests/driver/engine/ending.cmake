# Ending calls of other threads: which reports a cancel, announced jobs, the order they get in.
kelvadrv_unit_test(test_ending_calls LABELS threaded DRV_LOG READS)
