# Exported calls from any thread before InitializeDriver and after TerminateDriver: listings,
# the debug log's opening and closing, and jobs on the driver's locks.
kelvadrv_unit_test(test_driver_lifetime LABELS threaded DRV_LOG WRITES)
