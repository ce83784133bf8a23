# The PC-9801 machine layer itself, with the disk BIOS hooked by the tests.
target_sources(${name}_tests PRIVATE $<TARGET_OBJECTS:machine_pc98>)
