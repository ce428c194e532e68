#include "png_io.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

namespace kelodv::tool {
namespace {

struct PngContext {
  std::jmp_buf jump;
  char message[256] = "";
  InputFile* in = nullptr;
  OutputFile* out = nullptr;
};

PngContext* context(png_structp png) {
  return static_cast<PngContext*>(png_get_error_ptr(png));
}

extern "C" void pngError(png_structp png, png_const_charp message) {
  PngContext* c = context(png);
  std::snprintf(c->message, sizeof c->message, "%s", message);
  std::longjmp(c->jump, 1);
}

extern "C" void pngWarning(png_structp, png_const_charp) {}

extern "C" void pngRead(png_structp png, png_bytep data, png_size_t n) {
  auto* c = static_cast<PngContext*>(png_get_io_ptr(png));
  if (c->in->read(data, n) != n) png_error(png, "truncated PNG");
}

extern "C" void pngWrite(png_structp png, png_bytep data, png_size_t n) {
  auto* c = static_cast<PngContext*>(png_get_io_ptr(png));
  if (!c->out->write(data, n)) png_error(png, "write error");
}

extern "C" void pngFlush(png_structp) {}

}  // namespace

bool writePng(OutputFile& out, const RgbImage& image, std::string* error) {
  PngContext c;
  c.out = &out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &c, pngError, pngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    *error = "out of memory";
    return false;
  }
  if (setjmp(c.jump)) {
    png_destroy_write_struct(&png, &info);
    *error = c.message;
    return false;
  }
  png_set_write_fn(png, &c, pngWrite, pngFlush);
  // Speed over size: these are working files, and zone plates compress badly
  // at any level.
  png_set_compression_level(png, 3);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < image.height; ++y) {
    png_write_row(png, image.pixels.data() + static_cast<std::size_t>(y) * image.width * 3);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

bool readPng(InputFile& in, RgbImage& image, std::string* error) {
  unsigned char signature[8];
  if (in.read(signature, 8) != 8 || png_sig_cmp(signature, 0, 8) != 0) {
    *error = "not a PNG file";
    return false;
  }
  PngContext c;
  c.in = &in;
  std::vector<png_bytep> rows;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &c, pngError, pngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    *error = "out of memory";
    return false;
  }
  if (setjmp(c.jump)) {
    png_destroy_read_struct(&png, &info, nullptr);
    *error = std::string("malformed PNG: ") + c.message;
    return false;
  }
  png_set_read_fn(png, &c, pngRead);
  png_set_sig_bytes(png, 8);
  png_set_user_limits(png, kMaxPngDimension, kMaxPngDimension);
  // Only IHDR, PLTE, tRNS, IDAT and IEND shape the pixels. libpng buffers
  // other chunks (text, profiles) whole at the size their header claims, so
  // a few bytes could make it allocate 2 GB; skipping them reads them in
  // small pieces.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_read_info(png, info);
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_strip_alpha(png);
  png_set_gray_to_rgb(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  image.width = static_cast<int>(png_get_image_width(png, info));
  image.height = static_cast<int>(png_get_image_height(png, info));
  if (png_get_rowbytes(png, info) != static_cast<std::size_t>(image.width) * 3) {
    png_error(png, "unexpected pixel layout");
  }
  image.pixels.resize(static_cast<std::size_t>(image.width) * image.height * 3);
  rows.resize(image.height);
  for (int y = 0; y < image.height; ++y) {
    rows[y] = image.pixels.data() + static_cast<std::size_t>(y) * image.width * 3;
  }
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

std::string FramePattern::format(long n) const {
  std::string digits = std::to_string(n < 0 ? -n : n);
  std::string sign = n < 0 ? "-" : "";
  std::size_t used = digits.size() + sign.size();
  std::string pad = used < static_cast<std::size_t>(width)
                        ? std::string(width - used, zeroPad ? '0' : ' ')
                        : std::string();
  return prefix + (zeroPad ? sign + pad + digits : pad + sign + digits) + suffix;
}

std::optional<FramePattern> parseFramePattern(const std::string& name, std::string* error) {
  FramePattern p;
  std::string* part = &p.prefix;
  bool found = false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] != '%') {
      *part += name[i];
      continue;
    }
    if (i + 1 < name.size() && name[i + 1] == '%') {
      *part += '%';
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    if (j < name.size() && name[j] == '0') {
      p.zeroPad = true;
      ++j;
    }
    int width = 0;
    while (j < name.size() && name[j] >= '0' && name[j] <= '9' && width < 100) {
      width = width * 10 + (name[j] - '0');
      ++j;
    }
    if (found || j >= name.size() || name[j] != 'd' || width >= 100) {
      *error = "a file name pattern takes one %d (or %0Nd) and %% for a percent sign";
      return std::nullopt;
    }
    p.width = width;
    found = true;
    part = &p.suffix;
    i = j;
  }
  if (!found) return std::nullopt;
  return p;
}

}  // namespace kelodv::tool
