// The hunk codecs of the CHD reader. Each decoder is made once per open file
// and reused for every hunk; each call either fills exactly the requested
// number of output bytes or fails.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vexil::chd::detail {

// Raw deflate (no zlib header), the form every CHD zlib stream takes.
class Inflater {
 public:
  Inflater();
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  bool decompress(const uint8_t* src, size_t src_len, uint8_t* dst, size_t dst_len);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Raw LZMA1 without end marker, lc=3 lp=0 pb=2; the output length ends it.
class LzmaDecoder {
 public:
  LzmaDecoder();
  ~LzmaDecoder();
  LzmaDecoder(const LzmaDecoder&) = delete;
  LzmaDecoder& operator=(const LzmaDecoder&) = delete;
  bool decompress(const uint8_t* src, size_t src_len, uint8_t* dst, size_t dst_len);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// FLAC frames of 16-bit stereo at 44100 Hz without a stream header; the
// samples come out as big-endian 16-bit pairs.
class FlacDecoder {
 public:
  FlacDecoder();
  ~FlacDecoder();
  FlacDecoder(const FlacDecoder&) = delete;
  FlacDecoder& operator=(const FlacDecoder&) = delete;
  // Decodes exactly dst_len / 4 stereo samples; consumed = bytes of src the
  // frames took.
  bool decode(const uint8_t* src, size_t src_len, uint32_t block_size, uint8_t* dst,
              size_t dst_len, size_t& consumed);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vexil::chd::detail
