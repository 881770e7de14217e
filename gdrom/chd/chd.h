// A reader for CHD v5 images ("compressed hunks of data"), offering the small
// C-style interface the CHD disc reader is written against: open, header,
// metadata, hunk reads, close, error texts.
//
// The file is untrusted: every size, offset and count taken from it is checked
// before memory is touched, and a damaged file gives an error code, never a
// crash. Codecs: uncompressed, zlib, lzma, and the CD codecs cdzl, cdlz, cdfl.
#pragma once
#include <cstdint>
#include <cstdio>

namespace vexil::chd {

typedef int chd_error;

enum : chd_error {
  CHDERR_NONE = 0,
  CHDERR_NO_INTERFACE = 1,
  CHDERR_OUT_OF_MEMORY = 2,
  CHDERR_INVALID_FILE = 3,
  CHDERR_INVALID_PARAMETER = 4,
  CHDERR_INVALID_DATA = 5,
  CHDERR_FILE_NOT_FOUND = 6,
  CHDERR_REQUIRES_PARENT = 7,
  CHDERR_FILE_NOT_WRITEABLE = 8,
  CHDERR_READ_ERROR = 9,
  CHDERR_WRITE_ERROR = 10,
  CHDERR_CODEC_ERROR = 11,
  CHDERR_INVALID_PARENT = 12,
  CHDERR_HUNK_OUT_OF_RANGE = 13,
  CHDERR_DECOMPRESSION_ERROR = 14,
  CHDERR_COMPRESSION_ERROR = 15,
  CHDERR_CANT_CREATE_FILE = 16,
  CHDERR_CANT_VERIFY = 17,
  CHDERR_NOT_SUPPORTED = 18,
  CHDERR_METADATA_NOT_FOUND = 19,
  CHDERR_INVALID_METADATA_SIZE = 20,
  CHDERR_UNSUPPORTED_VERSION = 21,
  CHDERR_VERIFY_INCOMPLETE = 22,
  CHDERR_INVALID_METADATA = 23,
  CHDERR_INVALID_STATE = 24,
  CHDERR_OPERATION_PENDING = 25,
  CHDERR_NO_ASYNC_OPERATION = 26,
  CHDERR_UNSUPPORTED_FORMAT = 27,
};

inline constexpr int CHD_OPEN_READ = 1;

// Codec FourCCs as they stand in the header (first character in the high byte).
inline constexpr uint32_t CHD_CODEC_NONE = 0;
inline constexpr uint32_t CHD_CODEC_ZLIB = 0x7a6c6962;     // 'zlib'
inline constexpr uint32_t CHD_CODEC_LZMA = 0x6c7a6d61;     // 'lzma'
inline constexpr uint32_t CHD_CODEC_CD_ZLIB = 0x63647a6c;  // 'cdzl'
inline constexpr uint32_t CHD_CODEC_CD_LZMA = 0x63646c7a;  // 'cdlz'
inline constexpr uint32_t CHD_CODEC_CD_FLAC = 0x6364666c;  // 'cdfl'

// Bytes of one CD frame in a CHD: a 2352-byte sector and 96 bytes of subcode.
inline constexpr uint32_t CD_FRAME_SIZE = 2448;
inline constexpr uint32_t CD_MAX_SECTOR_DATA = 2352;
inline constexpr uint32_t CD_MAX_SUBCODE_DATA = 96;

struct chd_header {
  uint32_t length = 0;          // header bytes (124 for v5)
  uint32_t version = 0;         // 5
  uint32_t flags = 0;           // unused in v5
  uint32_t compression[4] = {}; // codec FourCCs; 0 = unused slot
  uint32_t hunkbytes = 0;       // bytes per hunk
  uint32_t totalhunks = 0;      // ceil(logicalbytes / hunkbytes)
  uint64_t logicalbytes = 0;    // bytes of the uncompressed image
  uint64_t metaoffset = 0;      // first metadata entry; 0 = none
  uint64_t mapoffset = 0;
  uint8_t sha1[20] = {};        // over the data and the metadata
  uint8_t rawsha1[20] = {};     // over the logical bytes
  uint8_t parentsha1[20] = {};  // all zero: no parent
  uint32_t unitbytes = 0;       // bytes per unit (2448 for a CD)
  uint64_t unitcount = 0;       // logicalbytes / unitbytes
  uint32_t hunkcount = 0;       // = totalhunks
  uint32_t mapentrybytes = 0;   // 4 for an uncompressed map, 12 compressed
};

struct chd_file;

// Opens the CHD in file (read mode only; parent must be null: images that
// need a parent are refused). The file stays owned by the caller: chd_close
// does not close it.
chd_error chd_open_file(std::FILE* file, int mode, chd_file* parent, chd_file** chd);
void chd_close(chd_file* chd);
const char* chd_error_string(chd_error err);
const chd_header* chd_get_header(chd_file* chd);
// Finds the item with tag searchtag (0 matches any tag) and index searchindex
// among those; copies at most outputlen bytes of it into output and reports
// its full length, tag and flags (each out-parameter may be null).
chd_error chd_get_metadata(chd_file* chd, uint32_t searchtag, uint32_t searchindex,
                           void* output, uint32_t outputlen, uint32_t* resultlen,
                           uint32_t* resulttag, uint8_t* resultflags);
// Decompresses hunk hunknum into buffer (at least hunkbytes bytes).
chd_error chd_read(chd_file* chd, uint32_t hunknum, void* buffer);

// Hunks decompressed by chd_read since the file was opened (for tests).
uint64_t chd_hunks_decompressed(const chd_file* chd);
// Bits set in the ECC-rebuild bitmap of hunk hunknum's CD codec header (the
// frames whose sync and ECC were stripped); 0 for other hunk kinds. Reads
// the hunk's compressed header (for tests).
chd_error chd_hunk_ecc_frames(chd_file* chd, uint32_t hunknum, uint32_t* frames);

}  // namespace vexil::chd
