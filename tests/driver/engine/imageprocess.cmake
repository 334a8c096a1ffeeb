# The staged image processor, its stages and the base stage lists of the profiles.
kelvadrv_unit_test(test_imageprocess_processor)
kelvadrv_unit_test(test_imageprocess_tone)
kelvadrv_unit_test(test_imageprocess_geometry)
kelvadrv_unit_test(test_imageprocess_sensor)
kelvadrv_unit_test(test_imageprocess_lists)
kelvadrv_unit_test(test_imageprocess_property)
