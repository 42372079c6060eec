/*
 * Keeps a JPEG as its compressed bytes and decodes them through libjpeg only when pixels are
 * needed. SetData runs a header-only decode to check the bytes and record size, colour and
 * resolution before it takes them. Image decodes the pixels once into a mutable cache, which
 * SetData drops. Assign compresses a bitmap and feeds the result back through SetData. Decode and
 * Encode wrap libjpeg's longjmp error reporting, so each failure comes back as a false return with
 * a message, which Fail turns into EInvalidGraphic.
 */
#include "platform/graphics/GfxJpeg.h"

#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>

#include <cmath>

#include "platform/graphics/GfxBitmap.h"
#include "platform/graphics/GfxCanvas.h"
#include "platform/graphics/GfxDib.h"
#include "platform/os/Streams.h"

namespace {

// libjpeg reports fatal errors through error_exit, which must not return:
// it jumps back to the call that set the jump buffer.
struct ErrorManager {
  jpeg_error_mgr base;
  // Set by the setjmp in Decode or Encode; OnError jumps back to it.
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void OnError(j_common_ptr info) {
  // base is the first member, so libjpeg's error pointer is also the whole manager. The message is
  // formatted here, while the coder's structures still exist, so the setjmp branch can copy it
  // after it has destroyed them.
  auto* manager = reinterpret_cast<ErrorManager*>(info->err);
  (*info->err->format_message)(info, manager->message);
  std::longjmp(manager->jump, 1);
}

// Warnings and trace messages are dropped; only fatal errors stop a coder.
void OnMessage(j_common_ptr, int) {}

// Routes libjpeg's errors and warnings of a coder through `errors`.
template <typename Info>
void InstallErrors(Info& info, ErrorManager& errors) {
  info.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = OnError;
  errors.base.emit_message = OnMessage;
  errors.message[0] = 0;
}

[[noreturn]] void Fail(const char* message) {
  throw EInvalidGraphic(u"JPEG image is not valid: " + os::Utf8ToString(message));
}

struct Header {
  // Used when the file records no usable density: 96 dpi in both directions.
  int width = 0, height = 0, dpi_x = 96, dpi_y = 96;
  bool grayscale = false;
};

// A jump back to setjmp leaves indeterminate every non-volatile local of the
// function that called it which changed after the call. Everything libjpeg
// changes (its structures, the picture being filled, the output buffer) is
// therefore kept in an object of the caller's, and the functions that call
// setjmp read no local of their own after the jump.
struct DecodeJob {
  jpeg_decompress_struct info;
  ErrorManager errors;
  QImage result;
};

struct EncodeJob {
  jpeg_compress_struct info;
  ErrorManager errors;
  unsigned char* buffer;
  unsigned long size;
};

// Reads the header, and the pixels when `image` is given. Everything that
// libjpeg allocates is released before this returns or raises.
bool Decode(DecodeJob& job, const std::vector<uint8_t>& data, Header& header, QImage* image, std::string& error) {
  jpeg_decompress_struct& info = job.info;
  InstallErrors(info, job.errors);
  if (setjmp(job.errors.jump)) {
    jpeg_destroy_decompress(&job.info);
    error = job.errors.message;
    return false;
  }
  jpeg_create_decompress(&info);
  // Caps the memory libjpeg's manager may take for one picture at 512 MiB.
  info.mem->max_memory_to_use = 512L * 1024 * 1024;
  jpeg_mem_src(&info, data.data(), static_cast<unsigned long>(data.size()));
  // A missing or damaged header raises through OnError; with TRUE, a stream holding only tables
  // fails too.
  jpeg_read_header(&info, TRUE);
  header.width = int(info.image_width);
  header.height = int(info.image_height);
  header.grayscale = info.num_components == 1;
  // Density unit 1 is dots per inch and 2 is dots per centimetre; unit 0 gives only an aspect
  // ratio, so the 96-dpi default stays. Example: 118 dots/cm × 2.54 = 299.72, rounded to 300 dpi.
  if (info.saw_JFIF_marker && info.X_density > 0 && info.Y_density > 0) {
    if (info.density_unit == 1) {
      header.dpi_x = info.X_density;
      header.dpi_y = info.Y_density;
    } else if (info.density_unit == 2) {
      header.dpi_x = int(std::lround(info.X_density * 2.54));
      header.dpi_y = int(std::lround(info.Y_density * 2.54));
    }
  }
  // Checked after the header and before start_decompress, so an oversized picture is refused
  // before the row buffer or the QImage exists.
  if (!gfx::PictureSizeAllowed(header.width, header.height)) {
    jpeg_destroy_decompress(&info);
    error = os::StringToUtf8(gfx::kPictureTooLarge);
    return false;
  }
  if (image) {
    // Grey and colour files alike are asked for as three RGB samples per pixel, which the row loop
    // below assumes.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    job.result = QImage(int(info.output_width), int(info.output_height), QImage::Format_RGB32);
    // Row memory from libjpeg's own pool: a jump out of the decoder skips
    // C++ destructors, and this pool is freed by jpeg_destroy_decompress.
    JSAMPARRAY rows = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                                info.output_width * 3, 1);
    JSAMPROW row = rows[0];
    // One scanline per call. y is read before the call because jpeg_read_scanlines advances
    // output_scanline. Each RGB triple is packed into an opaque 0xAARRGGBB word of Format_RGB32.
    while (info.output_scanline < info.output_height) {
      int y = int(info.output_scanline);
      jpeg_read_scanlines(&info, rows, 1);
      auto* line = reinterpret_cast<uint32_t*>(job.result.scanLine(y));
      for (unsigned x = 0; x < info.output_width; ++x)
        line[x] = 0xFF000000u | (uint32_t(row[3 * x]) << 16) | (uint32_t(row[3 * x + 1]) << 8) | row[3 * x + 2];
    }
    // The caller's image is assigned only after every row has decoded and finish_decompress has
    // returned, so a failure midway leaves it untouched.
    jpeg_finish_decompress(&info);
    // Dots per inch times 39.3700787 inches per metre: 96 dpi gives 3780 dots per metre.
    job.result.setDotsPerMeterX(int(std::lround(header.dpi_x * 39.3700787)));
    job.result.setDotsPerMeterY(int(std::lround(header.dpi_y * 39.3700787)));
    *image = job.result;
  }
  jpeg_destroy_decompress(&info);
  return true;
}

bool Decode(const std::vector<uint8_t>& data, Header& header, QImage* image, std::string& error) {
  // Value-initialised, so the job's members start zeroed before libjpeg fills them.
  DecodeJob job{};
  return Decode(job, data, header, image, error);
}

bool Encode(EncodeJob& job, const QImage& image, int quality, int dpi_x, int dpi_y, std::vector<uint8_t>& out,
            std::string& error) {
  jpeg_compress_struct& info = job.info;
  InstallErrors(info, job.errors);
  // When the jump comes before jpeg_mem_dest has run, the buffer is still null, and free accepts
  // null.
  if (setjmp(job.errors.jump)) {
    jpeg_destroy_compress(&job.info);
    free(job.buffer);
    job.buffer = nullptr;
    error = job.errors.message;
    return false;
  }
  jpeg_create_compress(&info);
  // jpeg_mem_dest allocates and grows the output buffer itself, storing its address and length in
  // the job. It is released with free once the bytes are copied out.
  jpeg_mem_dest(&info, &job.buffer, &job.size);
  info.image_width = JDIMENSION(image.width());
  info.image_height = JDIMENSION(image.height());
  // Three components per pixel, taken from the RGB32 words below; the alpha byte is dropped.
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // Defaults come first because jpeg_set_defaults resets quality and density. TRUE limits the
  // quantisation tables to baseline values.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  // Unit 1 stores dots per inch, which Decode reads back.
  info.density_unit = 1;
  info.X_density = UINT16(dpi_x);
  info.Y_density = UINT16(dpi_y);
  jpeg_start_compress(&info, TRUE);
  JSAMPARRAY rows = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                              info.image_width * 3, 1);
  JSAMPROW row = rows[0];
  while (info.next_scanline < info.image_height) {
    const auto* line = reinterpret_cast<const uint32_t*>(image.constScanLine(int(info.next_scanline)));
    for (int x = 0; x < image.width(); ++x) {
      // Each JSAMPLE cast keeps the low byte of its shift: red, then green, then blue.
      row[3 * x] = JSAMPLE(line[x] >> 16);
      row[3 * x + 1] = JSAMPLE(line[x] >> 8);
      row[3 * x + 2] = JSAMPLE(line[x]);
    }
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  out.assign(job.buffer, job.buffer + job.size);
  free(job.buffer);
  job.buffer = nullptr;
  return true;
}

bool Encode(const QImage& source, int quality, int dpi_x, int dpi_y, std::vector<uint8_t>& out, std::string& error) {
  // Converting to RGB32 first lets Encode read every pixel as one 32-bit word, whatever the
  // bitmap's format.
  QImage image = source.convertToFormat(QImage::Format_RGB32);
  EncodeJob job{};
  return Encode(job, image, quality, dpi_x, dpi_y, out, error);
}

}  // namespace

const QImage& TJPEGImage::Image() const {
  // Decodes only when nothing is cached. SetData has already checked the header, so a failure here
  // is damage past it, and it raises.
  if (image_.isNull() && !data_.empty()) {
    Header header;
    std::string error;
    if (!Decode(data_, header, &image_, error)) Fail(error.c_str());
  }
  return image_;
}

void TJPEGImage::SetData(std::vector<uint8_t> data) {
  Header header;
  std::string error;
  // Empty data clears the picture and still reports the change.
  if (data.empty()) {
    data_.clear();
    image_ = QImage();
    width_ = height_ = 0;
    Changed();
    return;
  }
  // Header-only decode: bad bytes raise before any member changes, so the old picture stays in
  // place.
  if (!Decode(data, header, nullptr, error)) Fail(error.c_str());
  data_ = std::move(data);
  // Drops the cached pixels so that Image() decodes the new bytes.
  image_ = QImage();
  width_ = header.width;
  height_ = header.height;
  grayscale_ = header.grayscale;
  dpi_x_ = header.dpi_x;
  dpi_y_ = header.dpi_y;
  Changed();
}

void TJPEGImage::Assign(const TBitmap& bitmap) {
  // An empty bitmap empties the picture instead of compressing nothing.
  if (bitmap.Empty()) {
    SetData({});
    return;
  }
  std::vector<uint8_t> out;
  std::string error;
  // The bitmap's resolution goes into the JFIF header. SetData then re-reads the new bytes, and
  // size and dpi are set from them.
  if (!Encode(bitmap.Image(), quality_, bitmap.PixelsPerInchX(), bitmap.PixelsPerInchY(), out, error))
    Fail(error.c_str());
  SetData(std::move(out));
}

void TJPEGImage::Draw(TCanvas& canvas, const TRect& rect) const {
  if (Empty()) return;
  const QImage& image = Image();
  // The whole decoded picture is the source rectangle, stretched into rect.
  canvas.StretchImage(rect, image, TRect{0, 0, image.width(), image.height()}, SRCCOPY, false);
}

void TJPEGImage::LoadFromStream(TStream& stream) {
  // Everything from the position to the end is taken as the JPEG; an empty remainder raises before
  // any allocation.
  int64_t remaining = stream.Size() - stream.Position();
  if (remaining <= 0) throw EInvalidGraphic(u"JPEG image is not valid: no data");
  std::vector<uint8_t> data(static_cast<size_t>(remaining));
  stream.ReadBuffer(data.data(), remaining);
  SetData(std::move(data));
}

void TJPEGImage::SaveToStream(TStream& stream) const {
  // An empty picture writes nothing.
  if (!data_.empty()) stream.WriteBuffer(data_.data(), int64_t(data_.size()));
}

// A member-wise copy of the bytes, the settings and any decoded cache.
std::unique_ptr<TGraphic> TJPEGImage::Clone() const { return std::make_unique<TJPEGImage>(*this); }
