// PNG files written with zlib: 8-bit RGB or RGBA pictures whose rows are
// given ready for compression, each its filter byte and then its pixels.
// The addon writes its 32 by 32 icons with it, the test kit its screenshots.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace png_file {

enum class Colour : uint8_t { rgb = 2, rgba = 6 };

inline size_t channelsOf(Colour colour) { return colour == Colour::rgba ? 4 : 3; }

inline void appendBigEndian(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

inline void appendChunk(std::string& out, const char* type, std::string_view body) {
  appendBigEndian(out, static_cast<uint32_t>(body.size()));
  const size_t start = out.size();
  out.append(type, 4);
  out.append(body);
  appendBigEndian(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(out.data() + start),
                                                   static_cast<uInt>(out.size() - start))));
}

// The zlib stream of `data` at `level` (0 to 9). Its window is only as large
// as the data needs: zlib's own default of 32 KiB, and the tables that go
// with it, cost more to set up than compressing a small picture does.
inline bool compress(std::string_view data, int level, std::string& out) {
  int windowBits = 9;  // zlib's smallest
  while (windowBits < 15 && (size_t{1} << windowBits) < data.size()) ++windowBits;
  const int memLevel = windowBits - 7;  // 8, zlib's default, for the full window
  z_stream stream{};
  if (deflateInit2(&stream, level, Z_DEFLATED, windowBits, memLevel, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  out.resize(deflateBound(&stream, static_cast<uLong>(data.size())));
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return status == Z_STREAM_END;
}

// A whole PNG file of `rows` (height rows of 1 + width * channels bytes) in
// `png`; false, with `png` unspecified, when zlib fails or the rows do not
// match the size.
inline bool encode(uint32_t width, uint32_t height, Colour colour, std::string_view rows, int level, std::string& png) {
  if (width == 0 || height == 0 || rows.size() / height != 1 + width * channelsOf(colour) ||
      rows.size() % height != 0 || rows.size() > UINT32_MAX) {
    return false;
  }
  std::string packed;
  if (!compress(rows, level, packed)) return false;
  png.assign("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  appendBigEndian(header, width);
  appendBigEndian(header, height);
  header.push_back(8);  // bits per channel
  header.push_back(static_cast<char>(colour));
  header.append(3, '\0');  // deflate, adaptive filters, no interlace
  appendChunk(png, "IHDR", header);
  appendChunk(png, "IDAT", packed);
  appendChunk(png, "IEND", "");
  return true;
}

}  // namespace png_file
