# The device layer is tested against the fake machine layer fake_bios.cc of this folder,
# which is globbed with the tests; nothing more to add.
