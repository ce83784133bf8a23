# The libraries the archive stream reads compressed archives with (Debian: zlib1g-dev,
# libbz2-dev, liblzma-dev, libzstd-dev), linked to a target that holds the stream.
find_package(ZLIB REQUIRED)
find_package(BZip2 REQUIRED)
find_package(LibLZMA REQUIRED)
find_path(ZSTD_INCLUDE_DIR zstd.h REQUIRED)
find_library(ZSTD_LIBRARY zstd REQUIRED)

function(link_compression_libraries target)
  target_include_directories(${target} PRIVATE ${ZSTD_INCLUDE_DIR})
  target_link_libraries(${target} PUBLIC ZLIB::ZLIB BZip2::BZip2 LibLZMA::LibLZMA ${ZSTD_LIBRARY})
endfunction()
