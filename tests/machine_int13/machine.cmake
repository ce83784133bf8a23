# The B-16/J-3100 machine layer itself, with the disk BIOS hooked by the tests.
target_sources(${name}_tests PRIVATE $<TARGET_OBJECTS:machine_int13>)
