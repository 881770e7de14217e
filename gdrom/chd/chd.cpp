// CHD v5 reader: header, hunk map (plain or Huffman-coded), metadata chain,
// and hunk decompression through the codecs in codecs.cpp.
#include "gdrom/chd/chd.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "gdrom/chd/cd_ecc.h"
#include "gdrom/chd/codecs.h"

namespace vexil::chd {

namespace {

constexpr uint32_t kHeaderBytes = 124;
constexpr uint32_t kVersion = 5;
// Hunks larger than this are not made by any writer; the cap keeps a hostile
// header from asking for a huge buffer.
constexpr uint32_t kMaxHunkBytes = 1u << 24;
// Map entries kept in memory are capped (16 bytes each): 4M hunks cover far
// more than any CD or GD-ROM.
constexpr uint64_t kMaxHunks = 1u << 22;
// Metadata chains are short (one item per track); a longer one is a loop.
constexpr uint32_t kMaxMetadataItems = 4096;

// Hunk kinds in a v5 compressed map.
enum : uint8_t {
  kCodec0 = 0,  // 0..3: compressed with the header's codec slot 0..3
  kCodec3 = 3,
  kStored = 4,      // stored without compression
  kSelf = 5,        // the same data as an earlier hunk
  kParent = 6,      // data from the parent image
  kRleSmall = 7,    // map coding only: repeat the last kind
  kRleLarge = 8,
  kSelf0 = 9,       // self reference to the last referenced hunk
  kSelf1 = 10,      // ... to the one after it
  kParentSelf = 11, // parent data at the same position
  kParent0 = 12,
  kParent1 = 13,
  // Kinds of this reader only, never written to the map's checksum.
  kZero = 0x80,     // plain map: an all-zero hunk
  kPlain = 0x81,    // plain map: hunk stored at offset
};

enum class Codec : uint8_t { None, Zlib, Lzma, CdZlib, CdLzma, CdFlac };

struct MapEntry {
  uint64_t offset = 0;  // file offset; for kSelf the hunk referred to
  uint32_t length = 0;  // compressed bytes
  uint16_t crc = 0;     // CRC-16 of the decompressed hunk
  uint8_t kind = kZero;
};

struct MetaEntry {
  uint32_t tag;
  uint8_t flags;
  uint32_t length;
  uint64_t data_offset;
};

uint32_t get_be(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}

uint64_t get_be64(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}

// CRC-16/CCITT: polynomial 0x1021, initial value 0xFFFF, most significant
// bit first.
class Crc16 {
 public:
  void add(const uint8_t* p, size_t n) {
    static const std::array<uint16_t, 256> table = [] {
      std::array<uint16_t, 256> t{};
      for (unsigned i = 0; i < 256; ++i) {
        uint16_t c = static_cast<uint16_t>(i << 8);
        for (int k = 0; k < 8; ++k)
          c = static_cast<uint16_t>((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
        t[i] = c;
      }
      return t;
    }();
    for (size_t i = 0; i < n; ++i)
      crc_ = static_cast<uint16_t>((crc_ << 8) ^ table[((crc_ >> 8) ^ p[i]) & 0xff]);
  }
  uint16_t value() const { return crc_; }

 private:
  uint16_t crc_ = 0xffff;
};

uint16_t crc16(const uint8_t* p, size_t n) {
  Crc16 c;
  c.add(p, n);
  return c.value();
}

// Most-significant-bit-first reader; bits past the end read as zero (a
// Huffman look-ahead may need them) but consuming them is an overrun.
class BitReader {
 public:
  BitReader(const uint8_t* data, size_t bytes) : data_(data), bits_(uint64_t{bytes} * 8) {}
  uint32_t peek(unsigned n) const {
    uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i) {
      const uint64_t at = pos_ + i;
      const unsigned bit = at < bits_ ? (data_[at >> 3] >> (7 - (at & 7))) & 1 : 0;
      v = (v << 1) | bit;
    }
    return v;
  }
  void skip(unsigned n) { pos_ += n; }
  uint32_t read(unsigned n) {
    const uint32_t v = peek(n);
    skip(n);
    return v;
  }
  bool overrun() const { return pos_ > bits_; }

 private:
  const uint8_t* data_;
  uint64_t bits_;
  uint64_t pos_ = 0;
};

// The map's Huffman code: 16 symbols, codes of at most 8 bits, code lengths
// stored with a small run-length scheme.
class MapHuffman {
 public:
  static constexpr unsigned kSymbols = 16;
  static constexpr unsigned kMaxBits = 8;

  bool import(BitReader& in) {
    std::array<uint8_t, kSymbols> lengths{};
    unsigned n = 0;
    while (n < kSymbols) {
      // Four bits per length; a 1 escapes: 1 again means a literal 1, any
      // other value v is followed by a count c and stands for c + 3 v's.
      unsigned len = in.read(4);
      if (len != 1) {
        lengths[n++] = static_cast<uint8_t>(len);
        continue;
      }
      len = in.read(4);
      if (len == 1) {
        lengths[n++] = 1;
        continue;
      }
      const unsigned count = in.read(4) + 3;
      if (count > kSymbols - n) return false;
      for (unsigned i = 0; i < count; ++i) lengths[n++] = static_cast<uint8_t>(len);
    }
    if (in.overrun()) return false;
    return build(lengths);
  }

  // A symbol, or -1 for a bit pattern that is no code.
  int decode(BitReader& in) const {
    const Entry e = table_[in.peek(kMaxBits)];
    if (e.bits == 0) return -1;
    in.skip(e.bits);
    return e.symbol;
  }

 private:
  struct Entry {
    uint8_t symbol = 0;
    uint8_t bits = 0;  // 0: no code
  };

  // Canonical codes, longest first: the longest codes take the lowest
  // values from 0 up, and each shorter length starts at half of the value
  // after the previous length's last code.
  bool build(const std::array<uint8_t, kSymbols>& lengths) {
    std::array<uint32_t, kMaxBits + 1> count{}, next{};
    for (uint8_t l : lengths) {
      if (l > kMaxBits) return false;
      ++count[l];
    }
    uint32_t start = 0;
    for (unsigned l = kMaxBits; l >= 1; --l) {
      next[l] = start;
      start = (start + count[l]) >> 1;
    }
    for (unsigned s = 0; s < kSymbols; ++s) {
      const unsigned l = lengths[s];
      if (l == 0) continue;
      const uint32_t code = next[l]++;
      if (code >= (1u << l)) return false;
      const uint32_t first = code << (kMaxBits - l), span = 1u << (kMaxBits - l);
      for (uint32_t i = first; i < first + span; ++i) {
        if (table_[i].bits != 0) return false;  // codes overlap
        table_[i] = {static_cast<uint8_t>(s), static_cast<uint8_t>(l)};
      }
    }
    return true;
  }

  std::array<Entry, 1u << kMaxBits> table_{};
};

bool seek_to(std::FILE* f, uint64_t offset) {
  if (offset > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
#if defined(_WIN32)
  return _fseeki64(f, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
  return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

bool file_size_of(std::FILE* f, uint64_t& size) {
#if defined(_WIN32)
  if (_fseeki64(f, 0, SEEK_END) != 0) return false;
  const __int64 end = _ftelli64(f);
#else
  if (fseeko(f, 0, SEEK_END) != 0) return false;
  const off_t end = ftello(f);
#endif
  if (end < 0) return false;
  size = static_cast<uint64_t>(end);
  return true;
}

}  // namespace

struct chd_file {
  std::FILE* file = nullptr;
  uint64_t file_size = 0;
  chd_header header;
  Codec codecs[4] = {};
  bool compressed_map = false;
  std::vector<MapEntry> map;
  std::vector<MetaEntry> meta;
  std::vector<uint8_t> packed;  // one hunk's compressed bytes
  std::vector<uint8_t> cd_data; // sector data then subcode of one CD hunk
  detail::Inflater inflater;
  detail::LzmaDecoder lzma;
  detail::FlacDecoder flac;
  uint64_t hunks_decompressed = 0;

  // Reads n bytes at offset; false when they do not all lie in the file.
  bool read_at(uint64_t offset, void* dst, size_t n) {
    if (offset > file_size || n > file_size - offset) return false;
    if (n == 0) return true;
    return seek_to(file, offset) && std::fread(dst, 1, n, file) == n;
  }

  chd_error parse_header();
  chd_error read_plain_map();
  chd_error read_compressed_map();
  chd_error read_metadata();
  chd_error decode_hunk(const MapEntry& e, uint8_t* out);
  chd_error decode_cd(Codec codec, const uint8_t* src, uint32_t len, uint8_t* out);
};

chd_error chd_file::parse_header() {
  uint8_t h[kHeaderBytes];
  if (file_size < 16 || !read_at(0, h, 16)) return CHDERR_INVALID_FILE;
  if (std::memcmp(h, "MComprHD", 8) != 0) return CHDERR_INVALID_FILE;
  const uint32_t version = get_be(h + 12, 4);
  if (version != kVersion) return CHDERR_UNSUPPORTED_VERSION;
  if (get_be(h + 8, 4) != kHeaderBytes || !read_at(0, h, kHeaderBytes)) return CHDERR_INVALID_FILE;

  chd_header& hd = header;
  hd.length = kHeaderBytes;
  hd.version = version;
  for (int i = 0; i < 4; ++i) hd.compression[i] = get_be(h + 16 + 4 * i, 4);
  hd.logicalbytes = get_be64(h + 32, 8);
  hd.mapoffset = get_be64(h + 40, 8);
  hd.metaoffset = get_be64(h + 48, 8);
  hd.hunkbytes = get_be(h + 56, 4);
  hd.unitbytes = get_be(h + 60, 4);
  std::memcpy(hd.rawsha1, h + 64, 20);
  std::memcpy(hd.sha1, h + 84, 20);
  std::memcpy(hd.parentsha1, h + 104, 20);

  if (hd.hunkbytes == 0 || hd.hunkbytes > kMaxHunkBytes || hd.unitbytes == 0)
    return CHDERR_INVALID_FILE;
  const uint64_t hunks = hd.logicalbytes / hd.hunkbytes + (hd.logicalbytes % hd.hunkbytes != 0);
  if (hunks > kMaxHunks) return CHDERR_INVALID_FILE;
  hd.totalhunks = hd.hunkcount = static_cast<uint32_t>(hunks);
  hd.unitcount = hd.logicalbytes / hd.unitbytes;

  bool cd_codec = false;
  for (int i = 0; i < 4; ++i) {
    switch (hd.compression[i]) {
      case CHD_CODEC_NONE: codecs[i] = Codec::None; break;
      case CHD_CODEC_ZLIB: codecs[i] = Codec::Zlib; break;
      case CHD_CODEC_LZMA: codecs[i] = Codec::Lzma; break;
      case CHD_CODEC_CD_ZLIB: codecs[i] = Codec::CdZlib; cd_codec = true; break;
      case CHD_CODEC_CD_LZMA: codecs[i] = Codec::CdLzma; cd_codec = true; break;
      case CHD_CODEC_CD_FLAC: codecs[i] = Codec::CdFlac; cd_codec = true; break;
      default: return CHDERR_UNSUPPORTED_FORMAT;
    }
  }
  // The CD codecs split a hunk into whole frames.
  if (cd_codec && hd.hunkbytes % CD_FRAME_SIZE != 0) return CHDERR_INVALID_FILE;
  for (uint8_t b : hd.parentsha1)
    if (b != 0) return CHDERR_REQUIRES_PARENT;
  compressed_map = hd.compression[0] != CHD_CODEC_NONE;
  hd.mapentrybytes = compressed_map ? 12 : 4;
  return CHDERR_NONE;
}

chd_error chd_file::read_plain_map() {
  // One big-endian u32 per hunk: the hunk lies at value * hunkbytes; 0 means
  // a hunk of zeros. Offsets are checked when a hunk is read.
  const uint32_t hunks = header.totalhunks;
  const size_t bytes = size_t{hunks} * 4;
  if (header.mapoffset > file_size || bytes > file_size - header.mapoffset) return CHDERR_INVALID_FILE;
  std::vector<uint8_t> raw(bytes);
  if (!read_at(header.mapoffset, raw.data(), raw.size())) return CHDERR_READ_ERROR;
  map.resize(hunks);
  for (uint32_t i = 0; i < hunks; ++i) {
    const uint32_t v = get_be(&raw[size_t{i} * 4], 4);
    map[i].kind = v == 0 ? kZero : kPlain;
    map[i].offset = uint64_t{v} * header.hunkbytes;
    map[i].length = header.hunkbytes;
  }
  return CHDERR_NONE;
}

chd_error chd_file::read_compressed_map() {
  // 16-byte map header: u32 coded length, u48 offset of the first hunk's
  // data, u16 CRC of the decoded map, bit widths of the compressed length,
  // the self reference and the parent reference.
  uint8_t mh[16];
  if (!read_at(header.mapoffset, mh, sizeof mh)) return CHDERR_INVALID_FILE;
  const uint32_t map_bytes = get_be(mh, 4);
  uint64_t cur = get_be64(mh + 4, 6);
  const uint16_t map_crc = static_cast<uint16_t>(get_be(mh + 10, 2));
  const unsigned length_bits = mh[12], self_bits = mh[13];
  if (length_bits > 24 || self_bits > 32) return CHDERR_DECOMPRESSION_ERROR;
  const uint32_t hunks = header.totalhunks;
  // Each coded symbol takes at least one bit and stands for at most 273
  // hunks, so a short map cannot claim a vast number of them.
  if (uint64_t{hunks} > (uint64_t{map_bytes} * 8 + 1) * 273) return CHDERR_DECOMPRESSION_ERROR;
  if (map_bytes > file_size - header.mapoffset - 16) return CHDERR_INVALID_FILE;
  std::vector<uint8_t> coded(map_bytes);
  if (!read_at(header.mapoffset + 16, coded.data(), coded.size())) return CHDERR_READ_ERROR;
  BitReader in(coded.data(), coded.size());

  MapHuffman huff;
  if (!huff.import(in)) return CHDERR_DECOMPRESSION_ERROR;

  // Pass 1: the kind of every hunk, with runs of the previous kind.
  map.resize(hunks);
  uint8_t last = kCodec0;
  uint32_t repeat = 0;
  for (uint32_t i = 0; i < hunks; ++i) {
    if (repeat > 0) {
      map[i].kind = last;
      --repeat;
      continue;
    }
    const int v = huff.decode(in);
    if (v < 0) return CHDERR_DECOMPRESSION_ERROR;
    if (v == kRleSmall || v == kRleLarge) {
      int n = huff.decode(in);
      if (n < 0) return CHDERR_DECOMPRESSION_ERROR;
      if (v == kRleLarge) {
        const int lo = huff.decode(in);
        if (lo < 0) return CHDERR_DECOMPRESSION_ERROR;
        n = 16 + (n << 4) + lo;
      }
      map[i].kind = last;
      repeat = 2 + static_cast<uint32_t>(n);
    } else if (v > kParent1) {
      return CHDERR_DECOMPRESSION_ERROR;
    } else {
      map[i].kind = last = static_cast<uint8_t>(v);
    }
  }

  // Pass 2: lengths, offsets and CRCs; the map CRC covers every entry as
  // kind, u24 length, u48 offset, u16 CRC.
  Crc16 crc;
  uint64_t last_self = 0;
  for (uint32_t i = 0; i < hunks; ++i) {
    MapEntry& e = map[i];
    switch (e.kind) {
      case 0: case 1: case 2: case 3:
        if (codecs[e.kind] == Codec::None) return CHDERR_DECOMPRESSION_ERROR;
        e.offset = cur;
        e.length = in.read(length_bits);
        e.crc = static_cast<uint16_t>(in.read(16));
        if (e.length == 0 || e.length > header.hunkbytes) return CHDERR_DECOMPRESSION_ERROR;
        cur += e.length;
        break;
      case kStored:
        e.offset = cur;
        e.length = header.hunkbytes;
        e.crc = static_cast<uint16_t>(in.read(16));
        cur += e.length;
        break;
      case kSelf:
        e.offset = last_self = in.read(self_bits);
        break;
      case kSelf1:
        ++last_self;
        [[fallthrough]];
      case kSelf0:
        e.kind = kSelf;
        e.offset = last_self;
        break;
      default:
        // Parent references: this reader opens images without a parent.
        return CHDERR_DECOMPRESSION_ERROR;
    }
    if (e.kind == kSelf) {
      if (e.offset >= i) return CHDERR_DECOMPRESSION_ERROR;  // only earlier hunks
    } else if (cur > file_size) {
      return CHDERR_DECOMPRESSION_ERROR;
    }
    uint8_t raw[12];
    raw[0] = e.kind;
    for (int k = 0; k < 3; ++k) raw[1 + k] = static_cast<uint8_t>(e.length >> (16 - 8 * k));
    for (int k = 0; k < 6; ++k) raw[4 + k] = static_cast<uint8_t>(e.offset >> (40 - 8 * k));
    raw[10] = static_cast<uint8_t>(e.crc >> 8);
    raw[11] = static_cast<uint8_t>(e.crc);
    crc.add(raw, sizeof raw);
  }
  if (in.overrun() || crc.value() != map_crc) return CHDERR_DECOMPRESSION_ERROR;

  // A reference to a reference resolves to the data it names, so reading
  // never follows a chain.
  for (uint32_t i = 0; i < hunks; ++i) {
    if (map[i].kind == kSelf && map[map[i].offset].kind == kSelf) map[i] = map[map[i].offset];
  }
  return CHDERR_NONE;
}

chd_error chd_file::read_metadata() {
  // Each item: u32 tag, u8 flags, u24 length, u64 next item (0 = end), data.
  uint64_t at = header.metaoffset;
  while (at != 0) {
    if (meta.size() >= kMaxMetadataItems) return CHDERR_INVALID_METADATA;
    uint8_t m[16];
    if (!read_at(at, m, sizeof m)) return CHDERR_INVALID_METADATA;
    const MetaEntry e{get_be(m, 4), m[4], get_be(m + 5, 3), at + 16};
    if (e.length > file_size - e.data_offset) return CHDERR_INVALID_METADATA;
    meta.push_back(e);
    at = get_be64(m + 8, 8);
  }
  return CHDERR_NONE;
}

chd_error chd_file::decode_cd(Codec codec, const uint8_t* src, uint32_t len, uint8_t* out) {
  const uint32_t frames = header.hunkbytes / CD_FRAME_SIZE;
  const size_t sector_bytes = size_t{frames} * CD_MAX_SECTOR_DATA;
  const size_t subcode_bytes = size_t{frames} * CD_MAX_SUBCODE_DATA;
  cd_data.resize(sector_bytes + subcode_bytes);
  uint8_t* sectors = cd_data.data();
  uint8_t* subcode = sectors + sector_bytes;
  uint32_t ecc_bytes = 0;
  if (codec == Codec::CdFlac) {
    // FLAC frames of the sector data, then deflated subcode right after the
    // last frame. Block size: a quarter of the sector bytes, halved down to
    // at most one sector's worth of samples.
    uint32_t block = static_cast<uint32_t>(sector_bytes / 4);
    while (block > CD_MAX_SECTOR_DATA) block /= 2;
    size_t used = 0;
    if (!flac.decode(src, len, block, sectors, sector_bytes, used)) return CHDERR_DECOMPRESSION_ERROR;
    if (!inflater.decompress(src + used, len - used, subcode, subcode_bytes))
      return CHDERR_DECOMPRESSION_ERROR;
  } else {
    // A bitmap of frames whose sync and ECC were dropped, the length of the
    // compressed sector data (3 bytes for hunks of 64 KiB and more), the
    // sector data, then the deflated subcode.
    ecc_bytes = (frames + 7) / 8;
    const uint32_t len_bytes = header.hunkbytes < 65536 ? 2 : 3;
    const uint32_t head = ecc_bytes + len_bytes;
    if (len < head) return CHDERR_DECOMPRESSION_ERROR;
    const uint32_t base_len = get_be(src + ecc_bytes, static_cast<int>(len_bytes));
    if (base_len > len - head) return CHDERR_DECOMPRESSION_ERROR;
    const uint8_t* base = src + head;
    const bool ok = codec == Codec::CdLzma ? lzma.decompress(base, base_len, sectors, sector_bytes)
                                           : inflater.decompress(base, base_len, sectors, sector_bytes);
    if (!ok || !inflater.decompress(base + base_len, len - head - base_len, subcode, subcode_bytes))
      return CHDERR_DECOMPRESSION_ERROR;
  }
  for (uint32_t f = 0; f < frames; ++f) {
    uint8_t* frame = out + size_t{f} * CD_FRAME_SIZE;
    std::memcpy(frame, sectors + size_t{f} * CD_MAX_SECTOR_DATA, CD_MAX_SECTOR_DATA);
    std::memcpy(frame + CD_MAX_SECTOR_DATA, subcode + size_t{f} * CD_MAX_SUBCODE_DATA,
                CD_MAX_SUBCODE_DATA);
    if (ecc_bytes != 0 && (src[f / 8] >> (f % 8)) & 1) {
      std::memcpy(frame, kSectorSync, kSectorSyncBytes);
      cd_ecc_generate(frame);
    }
  }
  return CHDERR_NONE;
}

chd_error chd_file::decode_hunk(const MapEntry& e, uint8_t* out) {
  const uint32_t hb = header.hunkbytes;
  switch (e.kind) {
    case kZero:
      std::memset(out, 0, hb);
      return CHDERR_NONE;
    case kPlain:
      return read_at(e.offset, out, hb) ? CHDERR_NONE : CHDERR_READ_ERROR;
    case kStored:
      if (!read_at(e.offset, out, hb)) return CHDERR_READ_ERROR;
      break;
    default: {
      if (e.kind > kCodec3) return CHDERR_DECOMPRESSION_ERROR;
      packed.resize(e.length);
      if (!read_at(e.offset, packed.data(), e.length)) return CHDERR_READ_ERROR;
      const Codec codec = codecs[e.kind];
      chd_error err = CHDERR_DECOMPRESSION_ERROR;
      if (codec == Codec::Zlib) {
        if (inflater.decompress(packed.data(), e.length, out, hb)) err = CHDERR_NONE;
      } else if (codec == Codec::Lzma) {
        if (lzma.decompress(packed.data(), e.length, out, hb)) err = CHDERR_NONE;
      } else if (codec != Codec::None) {
        err = decode_cd(codec, packed.data(), e.length, out);
      }
      if (err != CHDERR_NONE) return err;
      break;
    }
  }
  return crc16(out, hb) == e.crc ? CHDERR_NONE : CHDERR_DECOMPRESSION_ERROR;
}

chd_error chd_open_file(std::FILE* file, int mode, chd_file* parent, chd_file** chd) {
  if (chd) *chd = nullptr;
  if (!file || !chd || mode != CHD_OPEN_READ) return CHDERR_INVALID_PARAMETER;
  if (parent) return CHDERR_NOT_SUPPORTED;
  try {
    auto c = std::make_unique<chd_file>();
    c->file = file;
    if (!file_size_of(file, c->file_size)) return CHDERR_READ_ERROR;
    chd_error err = c->parse_header();
    if (err == CHDERR_NONE) err = c->compressed_map ? c->read_compressed_map() : c->read_plain_map();
    if (err == CHDERR_NONE) err = c->read_metadata();
    if (err != CHDERR_NONE) return err;
    c->packed.reserve(c->header.hunkbytes);
    *chd = c.release();
    return CHDERR_NONE;
  } catch (const std::bad_alloc&) {
    return CHDERR_OUT_OF_MEMORY;
  }
}

void chd_close(chd_file* chd) { delete chd; }

const char* chd_error_string(chd_error err) {
  switch (err) {
    case CHDERR_NONE: return "no error";
    case CHDERR_NO_INTERFACE: return "no drive interface";
    case CHDERR_OUT_OF_MEMORY: return "out of memory";
    case CHDERR_INVALID_FILE: return "invalid file";
    case CHDERR_INVALID_PARAMETER: return "invalid parameter";
    case CHDERR_INVALID_DATA: return "invalid data";
    case CHDERR_FILE_NOT_FOUND: return "file not found";
    case CHDERR_REQUIRES_PARENT: return "requires parent";
    case CHDERR_FILE_NOT_WRITEABLE: return "file not writeable";
    case CHDERR_READ_ERROR: return "read error";
    case CHDERR_WRITE_ERROR: return "write error";
    case CHDERR_CODEC_ERROR: return "codec error";
    case CHDERR_INVALID_PARENT: return "invalid parent";
    case CHDERR_HUNK_OUT_OF_RANGE: return "hunk out of range";
    case CHDERR_DECOMPRESSION_ERROR: return "decompression error";
    case CHDERR_COMPRESSION_ERROR: return "compression error";
    case CHDERR_CANT_CREATE_FILE: return "can't create file";
    case CHDERR_CANT_VERIFY: return "can't verify file";
    case CHDERR_NOT_SUPPORTED: return "operation not supported";
    case CHDERR_METADATA_NOT_FOUND: return "can't find metadata";
    case CHDERR_INVALID_METADATA_SIZE: return "invalid metadata size";
    case CHDERR_UNSUPPORTED_VERSION: return "unsupported CHD version";
    case CHDERR_VERIFY_INCOMPLETE: return "incomplete verify";
    case CHDERR_INVALID_METADATA: return "invalid metadata";
    case CHDERR_INVALID_STATE: return "invalid state";
    case CHDERR_OPERATION_PENDING: return "operation pending";
    case CHDERR_NO_ASYNC_OPERATION: return "no async operation in progress";
    case CHDERR_UNSUPPORTED_FORMAT: return "unsupported format";
    default: return "undocumented error";
  }
}

const chd_header* chd_get_header(chd_file* chd) { return chd ? &chd->header : nullptr; }

chd_error chd_get_metadata(chd_file* chd, uint32_t searchtag, uint32_t searchindex, void* output,
                           uint32_t outputlen, uint32_t* resultlen, uint32_t* resulttag,
                           uint8_t* resultflags) {
  if (!chd) return CHDERR_INVALID_PARAMETER;
  for (const MetaEntry& e : chd->meta) {
    if (searchtag != 0 && e.tag != searchtag) continue;
    if (searchindex-- != 0) continue;
    const uint32_t n = std::min(outputlen, e.length);
    if (n != 0 && (!output || !chd->read_at(e.data_offset, output, n))) return CHDERR_READ_ERROR;
    if (resultlen) *resultlen = e.length;
    if (resulttag) *resulttag = e.tag;
    if (resultflags) *resultflags = e.flags;
    return CHDERR_NONE;
  }
  return CHDERR_METADATA_NOT_FOUND;
}

chd_error chd_read(chd_file* chd, uint32_t hunknum, void* buffer) {
  if (!chd || !buffer) return CHDERR_INVALID_PARAMETER;
  if (hunknum >= chd->header.totalhunks) return CHDERR_HUNK_OUT_OF_RANGE;
  MapEntry e = chd->map[hunknum];
  if (e.kind == kSelf) e = chd->map[e.offset];
  ++chd->hunks_decompressed;
  try {
    return chd->decode_hunk(e, static_cast<uint8_t*>(buffer));
  } catch (const std::bad_alloc&) {
    return CHDERR_OUT_OF_MEMORY;
  }
}

uint64_t chd_hunks_decompressed(const chd_file* chd) { return chd ? chd->hunks_decompressed : 0; }

chd_error chd_hunk_ecc_frames(chd_file* chd, uint32_t hunknum, uint32_t* frames) {
  if (!chd || !frames) return CHDERR_INVALID_PARAMETER;
  if (hunknum >= chd->header.totalhunks) return CHDERR_HUNK_OUT_OF_RANGE;
  *frames = 0;
  MapEntry e = chd->map[hunknum];
  if (e.kind == kSelf) e = chd->map[e.offset];
  if (e.kind > kCodec3) return CHDERR_NONE;
  const Codec codec = chd->codecs[e.kind];
  if (codec != Codec::CdZlib && codec != Codec::CdLzma) return CHDERR_NONE;
  const uint32_t ecc_bytes = (chd->header.hunkbytes / CD_FRAME_SIZE + 7) / 8;
  if (e.length < ecc_bytes) return CHDERR_DECOMPRESSION_ERROR;
  std::vector<uint8_t> bitmap(ecc_bytes);
  if (!chd->read_at(e.offset, bitmap.data(), ecc_bytes)) return CHDERR_READ_ERROR;
  for (uint8_t b : bitmap)
    for (; b; b &= b - 1) ++*frames;
  return CHDERR_NONE;
}

}  // namespace vexil::chd
