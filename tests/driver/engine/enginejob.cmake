# Whole scan jobs through the exported functions against the simulated scanner.
kelvadrv_unit_test(test_scanjob LABELS threaded DRV_LOG READS)
kelvadrv_unit_test(test_scanjob_sides LABELS threaded DRV_LOG READS)
target_link_libraries(test_scanjob_sides PRIVATE jpeg)
kelvadrv_unit_test(test_random_jobs LABELS threaded DRV_LOG READS)
# The caller's record and page: what a warm-up refusal keeps, a page's rounded line count.
kelvadrv_unit_test(test_scanjob_record LABELS threaded DRV_LOG READS)
kelvadrv_unit_test(test_scanjob_transfers LABELS threaded DRV_LOG READS)
# Commands that do not wait for the scanner, a transfer of which completes as its time-out runs out.
kelvadrv_unit_test(test_command_timeouts LABELS threaded DRV_LOG READS)
# A page the caller stops before its reader met the page's end.
kelvadrv_unit_test(test_stopped_page LABELS threaded DRV_LOG READS)
# A page the scanner ends before its first byte, on each path of a job.
kelvadrv_unit_test(test_empty_page LABELS threaded DRV_LOG READS)
