// Decoding a compressed archive through the library made for its format: zlib, libbz2,
// liblzma or libzstd. The compressed bytes come from the DOS handle through one input
// buffer of a fixed size; the decoded bytes go straight into the stream's buffer, as many as
// it asks for, so that the memory used is the input buffer and the library's own state.
// Invariant: decoder.next..decoder.end are the input bytes read and not yet decoded.
#include "archio/decompress.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "main/diag.h"
#include "platform/dos/file.h"

namespace {

// Compressed bytes read from the medium a call: big enough that the calls are few, small
// beside the decoded runs.
constexpr long input_size = 128 * 1024;
// The most memory an xz stream may ask for: xz -9 needs about 65 MiB to decode, so every
// preset fits; a stream that asks for more ends the run instead of taking the machine's.
constexpr uint64_t xz_memory_limit = uint64_t{256} << 20;
// The longest signature recognise_compression looks at (bzip2's, with its first block's).
constexpr long signature_most = 10;

enum class step_result { going, stream_end, bad_data, no_memory };

struct decoder_state {
  compression kind = compression::none;
  int handle = -1;
  const char* name = nullptr;
  std::unique_ptr<char[]> input;
  long input_capacity = 0;
  char* next = nullptr;
  char* end = nullptr;
  bool input_ended = false;      // the handle has delivered its last byte
  bool between_streams = false;  // a member, stream or frame has just ended
  bool finished = false;         // no further member follows: the decoded data has ended
  bool library_open = false;
  z_stream gzip_stream{};
  bz_stream bzip2_stream{};
  lzma_stream xz_stream = LZMA_STREAM_INIT;
  ZSTD_DStream* zstd_stream = nullptr;
};
decoder_state decoder;

const char* format_name(compression kind) {
  switch (kind) {
    case compression::gzip:
      return "gzip";
    case compression::bzip2:
      return "bzip2";
    case compression::xz:
      return "xz";
    case compression::zstd:
      return "zstd";
    case compression::none:
      break;
  }
  return "compressed";
}

bool has_bytes(const char* bytes, long count, const char* signature, long length) {
  return count >= length && std::memcmp(bytes, signature, static_cast<size_t>(length)) == 0;
}

// Opens the library's decoder for a new member. Returns false when it has no memory.
bool open_library() {
  decoder.library_open = true;
  switch (decoder.kind) {
    case compression::gzip:
      decoder.gzip_stream = z_stream{};
      // 15 + 16: a window of any size, in the gzip wrapper only.
      return inflateInit2(&decoder.gzip_stream, 15 + 16) == Z_OK;
    case compression::bzip2:
      decoder.bzip2_stream = bz_stream{};
      return BZ2_bzDecompressInit(&decoder.bzip2_stream, 0, 0) == BZ_OK;
    case compression::xz:
      decoder.xz_stream = LZMA_STREAM_INIT;
      // Streams one behind the other, and the padding between them, decode as one.
      return lzma_stream_decoder(&decoder.xz_stream, xz_memory_limit, LZMA_CONCATENATED) == LZMA_OK;
    case compression::zstd:
      decoder.zstd_stream = ZSTD_createDStream();
      return decoder.zstd_stream != nullptr && !ZSTD_isError(ZSTD_initDStream(decoder.zstd_stream));
    case compression::none:
      break;
  }
  return false;
}

void close_library() {
  if (!decoder.library_open) return;
  decoder.library_open = false;
  switch (decoder.kind) {
    case compression::gzip:
      inflateEnd(&decoder.gzip_stream);
      break;
    case compression::bzip2:
      BZ2_bzDecompressEnd(&decoder.bzip2_stream);
      break;
    case compression::xz:
      lzma_end(&decoder.xz_stream);
      break;
    case compression::zstd:
      ZSTD_freeDStream(decoder.zstd_stream);
      decoder.zstd_stream = nullptr;
      break;
    case compression::none:
      break;
  }
}

step_result step_gzip(char* at, long count, long* produced) {
  z_stream& z = decoder.gzip_stream;
  z.next_in = reinterpret_cast<Bytef*>(decoder.next);
  z.avail_in = static_cast<uInt>(decoder.end - decoder.next);
  z.next_out = reinterpret_cast<Bytef*>(at);
  z.avail_out = static_cast<uInt>(count);
  int status = inflate(&z, Z_NO_FLUSH);
  decoder.next = reinterpret_cast<char*>(z.next_in);
  *produced = count - static_cast<long>(z.avail_out);
  if (status == Z_STREAM_END) return step_result::stream_end;
  if (status == Z_OK || status == Z_BUF_ERROR) return step_result::going;
  return status == Z_MEM_ERROR ? step_result::no_memory : step_result::bad_data;
}

step_result step_bzip2(char* at, long count, long* produced) {
  bz_stream& bz = decoder.bzip2_stream;
  bz.next_in = decoder.next;
  bz.avail_in = static_cast<unsigned>(decoder.end - decoder.next);
  bz.next_out = at;
  bz.avail_out = static_cast<unsigned>(count);
  int status = BZ2_bzDecompress(&bz);
  decoder.next = bz.next_in;
  *produced = count - static_cast<long>(bz.avail_out);
  if (status == BZ_STREAM_END) return step_result::stream_end;
  if (status == BZ_OK) return step_result::going;
  return status == BZ_MEM_ERROR ? step_result::no_memory : step_result::bad_data;
}

step_result step_xz(char* at, long count, long* produced) {
  lzma_stream& xz = decoder.xz_stream;
  xz.next_in = reinterpret_cast<const uint8_t*>(decoder.next);
  xz.avail_in = static_cast<size_t>(decoder.end - decoder.next);
  xz.next_out = reinterpret_cast<uint8_t*>(at);
  xz.avail_out = static_cast<size_t>(count);
  // The end of the input tells a concatenated stream that no further stream follows.
  lzma_ret status = lzma_code(&xz, decoder.input_ended ? LZMA_FINISH : LZMA_RUN);
  decoder.next = const_cast<char*>(reinterpret_cast<const char*>(xz.next_in));
  *produced = count - static_cast<long>(xz.avail_out);
  if (status == LZMA_STREAM_END) return step_result::stream_end;
  if (status == LZMA_OK || status == LZMA_BUF_ERROR) return step_result::going;
  return status == LZMA_MEM_ERROR || status == LZMA_MEMLIMIT_ERROR ? step_result::no_memory
                                                                   : step_result::bad_data;
}

step_result step_zstd(char* at, long count, long* produced) {
  ZSTD_inBuffer in = {decoder.next, static_cast<size_t>(decoder.end - decoder.next), 0};
  ZSTD_outBuffer out = {at, static_cast<size_t>(count), 0};
  size_t status = ZSTD_decompressStream(decoder.zstd_stream, &out, &in);
  decoder.next += in.pos;
  *produced = static_cast<long>(out.pos);
  if (ZSTD_isError(status)) {
    bool too_large = ZSTD_getErrorCode(status) == ZSTD_error_frameParameter_windowTooLarge ||
                     ZSTD_getErrorCode(status) == ZSTD_error_memory_allocation;
    return too_large ? step_result::no_memory : step_result::bad_data;
  }
  // 0: the frame is decoded and everything of it delivered.
  return status == 0 ? step_result::stream_end : step_result::going;
}

step_result step(char* at, long count, long* produced) {
  switch (decoder.kind) {
    case compression::gzip:
      return step_gzip(at, count, produced);
    case compression::bzip2:
      return step_bzip2(at, count, produced);
    case compression::xz:
      return step_xz(at, count, produced);
    case compression::zstd:
      return step_zstd(at, count, produced);
    case compression::none:
      break;
  }
  return step_result::bad_data;
}

// Moves the undecoded bytes to the front of the input buffer and reads behind them as much
// as fits. Returns the bytes read; 0 at the end of the input, which it notes.
long fill_input() {
  long kept = decoder.end - decoder.next;
  if (kept > 0 && decoder.next != decoder.input.get()) {
    std::memmove(decoder.input.get(), decoder.next, static_cast<size_t>(kept));
  }
  decoder.next = decoder.input.get();
  decoder.end = decoder.next + kept;
  long room = decoder.input_capacity - kept;
  if (room <= 0 || decoder.input_ended) return 0;
  long got = dos_read(decoder.handle, decoder.end, room);
  if (got < 0) fatal(decoder.name, nullptr);
  if (got == 0) decoder.input_ended = true;
  decoder.end += got;
  return got;
}

// After a member has ended: starts the next when the input goes on with one of the same
// format. Returns false when it does not, which ends the decoded data.
bool start_next_member() {
  decoder.between_streams = false;
  while (decoder.end - decoder.next < signature_most && fill_input() > 0) {
  }
  if (recognise_compression(decoder.next, decoder.end - decoder.next) != decoder.kind) {
    return false;
  }
  close_library();
  if (!open_library()) fatal(decoder.name, "Out of memory");
  return true;
}

[[noreturn]] void fail_decoding(const char* what) {
  char message[64];
  std::snprintf(message, sizeof message, what, format_name(decoder.kind));
  fatal(decoder.name, message);
}

}  // namespace

compression recognise_compression(const char* bytes, long count) {
  if (has_bytes(bytes, count, "\x1f\x8b\x08", 3)) return compression::gzip;
  if (has_bytes(bytes, count,
                "\xfd"
                "7zXZ\0",
                6))
    return compression::xz;
  if (has_bytes(bytes, count, "\x28\xb5\x2f\xfd", 4)) return compression::zstd;
  // "BZh" and the block size, then the magic of a first block or of the end of an empty
  // stream: a member name of a plain archive may well begin "BZh9".
  if (has_bytes(bytes, count, "BZh", 3) && count >= signature_most && bytes[3] >= '1' &&
      bytes[3] <= '9' &&
      (has_bytes(bytes + 4, count - 4, "\x31\x41\x59\x26\x53\x59", 6) ||
       has_bytes(bytes + 4, count - 4, "\x17\x72\x45\x38\x50\x90", 6))) {
    return compression::bzip2;
  }
  return compression::none;
}

void start_decoding(compression kind, int handle, const char* name, const char* first, long count) {
  stop_decoding();
  decoder.kind = kind;
  decoder.handle = handle;
  decoder.name = name;
  decoder.input_capacity = std::max(input_size, count);
  decoder.input.reset(new (std::nothrow) char[static_cast<size_t>(decoder.input_capacity)]);
  if (decoder.input == nullptr || !open_library()) fatal(name, "Out of memory");
  std::memcpy(decoder.input.get(), first, static_cast<size_t>(count));
  decoder.next = decoder.input.get();
  decoder.end = decoder.next + count;
}

long read_decoded(char* at, long count) {
  long done = 0;
  while (done < count && !decoder.finished) {
    if (decoder.between_streams && !start_next_member()) {
      decoder.finished = true;
      break;
    }
    if (decoder.next == decoder.end) fill_input();
    const char* before = decoder.next;
    long produced = 0;
    step_result result = step(at + done, count - done, &produced);
    done += produced;
    if (result == step_result::bad_data) fail_decoding("Bad %s data");
    if (result == step_result::no_memory) fatal(decoder.name, "Out of memory");
    if (result == step_result::stream_end) {
      decoder.between_streams = true;
    } else if (produced == 0 && decoder.next == before) {
      // The decoder wants more input. Once the input has ended (xz has been told so by
      // then) none comes: the data was cut short.
      bool was_ended = decoder.input_ended;
      if (fill_input() == 0) {
        if (was_ended) fail_decoding("Unexpected end of %s data");
        if (!decoder.input_ended) fail_decoding("Bad %s data");  // a full buffer, not taken
      }
    }
  }
  return done;
}

void stop_decoding() {
  close_library();
  decoder = decoder_state{};
}
