/*
 * Turns the compressed bytes of a hunk into output of a known length, through zlib, liblzma and
 * libFLAC. Each decoder keeps its library's object in a State that lives as long as the decoder,
 * and each call sets that object up anew, so nothing carries over from one hunk to the next. The
 * caller's output length decides when decoding is done, and a stream that yields less is a
 * failure. After a failure the output buffer may be partly written. Because the State is shared
 * between calls, one decoder must not be used by two threads at once.
 */
#include "gdrom/chd/codecs.h"

#include <FLAC/stream_decoder.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace vexil::chd::detail {

// ---------------------------------------------------------------- zlib

struct Inflater::State {
  z_stream z{};
  // Set only if inflateInit2 succeeded; without it decompress refuses to work and the destructor
  // has nothing to end.
  bool ready = false;
};

Inflater::Inflater() : state_(std::make_unique<State>()) {
  // Negative window bits tell zlib to expect raw deflate, with no header or checksum around it.
  state_->ready = inflateInit2(&state_->z, -MAX_WBITS) == Z_OK;
}

Inflater::~Inflater() {
  if (state_->ready) inflateEnd(&state_->z);
}

bool Inflater::decompress(const uint8_t* src, size_t src_len, uint8_t* dst, size_t dst_len) {
  // zlib counts its buffers in uInt, so a longer size_t would be cut short by the casts below.
  if (!state_->ready || src_len > UINT_MAX || dst_len > UINT_MAX) return false;
  z_stream& z = state_->z;
  // Starts a new stream but keeps the memory from the constructor.
  if (inflateReset(&z) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(src);
  z.avail_in = static_cast<uInt>(src_len);
  z.next_out = dst;
  z.avail_out = static_cast<uInt>(dst_len);
  const int rc = inflate(&z, Z_FINISH);
  // A stream that ends exactly at the hunk's end, or one cut off by the full
  // output buffer; either way every byte must have been produced.
  if (rc != Z_STREAM_END && rc != Z_OK && rc != Z_BUF_ERROR) return false;
  // If 2352 bytes are wanted and the stream ends after 2000, avail_out is still 352 and the call
  // fails.
  return z.avail_out == 0;
}

// ---------------------------------------------------------------- lzma

struct LzmaDecoder::State {
  lzma_stream s = LZMA_STREAM_INIT;
};

LzmaDecoder::LzmaDecoder() : state_(std::make_unique<State>()) {}

// lzma_end also accepts a stream that is still in its initial state, so a decoder that was never
// used needs no flag.
LzmaDecoder::~LzmaDecoder() { lzma_end(&state_->s); }

bool LzmaDecoder::decompress(const uint8_t* src, size_t src_len, uint8_t* dst, size_t dst_len) {
  lzma_options_lzma opt{};
  // Distances never reach past the hunk's own output, so a dictionary of the
  // output's size serves whatever the encoder was configured with.
  opt.dict_size = static_cast<uint32_t>(std::clamp<size_t>(dst_len, LZMA_DICT_SIZE_MIN, 1u << 30));
  opt.lc = 3;
  opt.lp = 0;
  opt.pb = 2;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream& s = state_->s;
  // Called on a stream already in use, this sets it up again and can reuse its memory, so no
  // lzma_end is needed between hunks.
  if (lzma_raw_decoder(&s, filters) != LZMA_OK) return false;
  s.next_in = src;
  s.avail_in = src_len;
  s.next_out = dst;
  s.avail_out = dst_len;
  // A raw stream without an end marker never reports its end, so the loop stops once the output is
  // full.
  while (s.avail_out > 0) {
    const size_t before_in = s.avail_in, before_out = s.avail_out;
    const lzma_ret rc = lzma_code(&s, LZMA_RUN);
    if (rc != LZMA_OK) return false;  // an end marker before the end is a fault too
    // A step that neither reads nor writes means the input ran out early; without this test the
    // loop could go on without progress.
    if (s.avail_in == before_in && s.avail_out == before_out) return false;
  }
  return true;
}

// ---------------------------------------------------------------- flac

namespace {

// A STREAMINFO block for 16-bit stereo at 44100 Hz with the given block
// size, unknown frame sizes, sample count and signature: the frames in a
// hunk come without one.
constexpr size_t kFlacHeaderBytes = 4 + 4 + 34;

// Fills all 42 bytes; whatever is not set below stays zero, which stands for "unknown" in
// STREAMINFO. A block size of 588 (0x024c) is written as 02 4c 02 4c.
void make_flac_header(uint8_t* h, uint32_t block_size) {
  std::memset(h, 0, kFlacHeaderBytes);
  std::memcpy(h, "fLaC", 4);
  h[4] = 0x80;  // last metadata block, type 0 (STREAMINFO)
  h[7] = 34;    // its length
  uint8_t* si = h + 8;
  si[0] = si[2] = static_cast<uint8_t>(block_size >> 8);  // minimum and maximum
  si[1] = si[3] = static_cast<uint8_t>(block_size);       // block size
  // Bytes 10..17: sample rate (20 bits), channels - 1 (3), bits - 1 (5),
  // total samples (36 bits, 0 = unknown).
  const uint32_t rate = 44100, channels = 2, bits = 16;
  // 44100 is 0x0ac44, so these four bytes come out as 0a c4 42 f0.
  si[10] = static_cast<uint8_t>(rate >> 12);
  si[11] = static_cast<uint8_t>(rate >> 4);
  si[12] = static_cast<uint8_t>(((rate & 0xf) << 4) | ((channels - 1) << 1) | ((bits - 1) >> 4));
  si[13] = static_cast<uint8_t>(((bits - 1) & 0xf) << 4);
}

}  // namespace

struct FlacDecoder::State {
  FLAC__StreamDecoder* decoder = nullptr;
  uint8_t header[kFlacHeaderBytes];
  const uint8_t* src = nullptr;
  size_t src_len = 0;
  size_t pos = 0;  // in the stream of header + src
  uint8_t* dst = nullptr;
  // Counted in stereo samples of 4 output bytes each, as is samples_done.
  size_t samples_wanted = 0;
  size_t samples_done = 0;
  bool failed = false;

  size_t stream_len() const { return kFlacHeaderBytes + src_len; }

  // Serves the made-up header and then src as one continuous stream. Each chunk stops at the
  // border between the two, and the loop goes on to fill the rest of the request from the other
  // side.
  static FLAC__StreamDecoderReadStatus read(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                            size_t* bytes, void* client) {
    State& st = *static_cast<State*>(client);
    size_t n = 0;
    while (n < *bytes && st.pos < st.stream_len()) {
      size_t chunk;
      if (st.pos < kFlacHeaderBytes) {
        chunk = std::min(*bytes - n, kFlacHeaderBytes - st.pos);
        std::memcpy(buffer + n, st.header + st.pos, chunk);
      } else {
        const size_t at = st.pos - kFlacHeaderBytes;
        chunk = std::min(*bytes - n, st.src_len - at);
        std::memcpy(buffer + n, st.src + at, chunk);
      }
      n += chunk;
      st.pos += chunk;
    }
    *bytes = n;
    return n == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM
                  : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
  }

  // libFLAC needs this callback to work out the decode position, from which decode derives
  // consumed.
  static FLAC__StreamDecoderTellStatus tell(const FLAC__StreamDecoder*, FLAC__uint64* offset,
                                            void* client) {
    *offset = static_cast<State*>(client)->pos;
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
  }

  static FLAC__StreamDecoderWriteStatus write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                              const FLAC__int32* const buffer[], void* client) {
    State& st = *static_cast<State*>(client);
    const uint32_t n = frame->header.blocksize;
    // The last test keeps a frame from writing past dst. The subtraction cannot wrap, since
    // samples_done grows only by amounts that passed it.
    if (st.failed || frame->header.channels != 2 || frame->header.bits_per_sample != 16 ||
        n > st.samples_wanted - st.samples_done) {
      st.failed = true;
      return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    uint8_t* out = st.dst + st.samples_done * 4;
    for (uint32_t i = 0; i < n; ++i) {
      // The cast keeps the low 16 bits, so -2 becomes 0xfffe and is written as ff fe.
      const uint16_t l = static_cast<uint16_t>(buffer[0][i]);
      const uint16_t r = static_cast<uint16_t>(buffer[1][i]);
      out[0] = static_cast<uint8_t>(l >> 8);
      out[1] = static_cast<uint8_t>(l);
      out[2] = static_cast<uint8_t>(r >> 8);
      out[3] = static_cast<uint8_t>(r);
      out += 4;
    }
    st.samples_done += n;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  }

  // libFLAC may go on after an error by looking for the next frame; the flag makes decode fail all
  // the same.
  static void error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* client) {
    static_cast<State*>(client)->failed = true;
  }
};

FlacDecoder::FlacDecoder() : state_(std::make_unique<State>()) {
  state_->decoder = FLAC__stream_decoder_new();
}

FlacDecoder::~FlacDecoder() {
  if (state_->decoder) FLAC__stream_decoder_delete(state_->decoder);
}

bool FlacDecoder::decode(const uint8_t* src, size_t src_len, uint32_t block_size, uint8_t* dst,
                         size_t dst_len, size_t& consumed) {
  State& st = *state_;
  // STREAMINFO holds the block size in 16 bits, and FLAC allows no size below 16.
  if (!st.decoder || block_size < 16 || block_size > 65535) return false;
  make_flac_header(st.header, block_size);
  st.src = src;
  st.src_len = src_len;
  st.pos = 0;
  st.dst = dst;
  st.samples_wanted = dst_len / 4;
  st.samples_done = 0;
  st.failed = false;
  if (FLAC__stream_decoder_init_stream(st.decoder, &State::read, nullptr, &State::tell, nullptr,
                                       nullptr, &State::write, nullptr, &State::error,
                                       &st) != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
    return false;
  }
  // Reads past the made-up header, so that the steps below start at the first audio frame.
  bool ok = FLAC__stream_decoder_process_until_end_of_metadata(st.decoder);
  // Each step decodes one frame; a step without samples (metadata, or a
  // search for sync through damaged data) may happen only a few times.
  unsigned idle_steps = 0;
  // write advances samples_done from inside each step. A step that adds none ends the loop at the
  // end of the stream, or once more than 16 such steps have passed in this call.
  while (ok && !st.failed && st.samples_done < st.samples_wanted) {
    const size_t before = st.samples_done;
    if (!FLAC__stream_decoder_process_single(st.decoder)) {
      ok = false;
    } else if (st.samples_done == before &&
               (FLAC__stream_decoder_get_state(st.decoder) == FLAC__STREAM_DECODER_END_OF_STREAM ||
                ++idle_steps > 16)) {
      ok = false;
    }
  }
  FLAC__uint64 position = 0;
  // The position must be asked for before finish, which resets the decoder. Landing short of the
  // wanted samples is a failure even if no error was reported.
  ok = ok && !st.failed && st.samples_done == st.samples_wanted &&
       FLAC__stream_decoder_get_decode_position(st.decoder, &position) &&
       position >= kFlacHeaderBytes && position <= st.stream_len();
  // Runs on success and failure alike, because the decoder has to be finished before the next call
  // can initialise it.
  FLAC__stream_decoder_finish(st.decoder);
  if (!ok) return false;
  // The position counts the header too: 1042 means that 1000 bytes of src were used. On failure
  // consumed is left untouched.
  consumed = static_cast<size_t>(position - kFlacHeaderBytes);
  return true;
}

}  // namespace vexil::chd::detail
