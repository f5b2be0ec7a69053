#pragma once
// Image editing on disk for the image editor: crop, resize (Lanczos3, exact size), convert and the
// save of a picture the editor composed itself (Base64 text). Every decode goes through the
// thumbnails' loader allow-list (JPEG, PNG, GIF, WebP, TIFF; the content must match the name's
// extension) and checks the header before any pixel is read: at most kMaxDecodePixels pixels and
// kMaxDecodeBytes of decoded samples. Outputs are written to a ".tmp." sibling and renamed into place,
// so a failure leaves whatever stood at the output path as it was.
#include <cstdint>
#include <optional>
#include <string>

namespace korvel::services::image_edit {

// The memory one decoded (or resized) picture may take: width × height × bands × sample bytes.
inline constexpr uint64_t kMaxDecodeBytes = uint64_t{512} << 20;
// The longest side a resize may ask for (the JPEG encoder's own limit).
inline constexpr uint32_t kMaxEditSide = 65535;

enum class Format { Png, Jpeg, Gif, Webp, Tiff, Bmp };

// The lower-cased extension of the path's last component; "Could not determine file extension".
std::string get_extension(const std::string& path);
// "Unsupported format: {}" (the text as given) for anything outside the six formats.
Format format_from_extension(const std::string& text);

void crop_image(const std::string& path, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                const std::string& output_path);
void resize_image(const std::string& path, uint32_t width, uint32_t height, const std::string& output_path);
std::string convert_image(const std::string& path, const std::string& format, std::optional<uint8_t> quality,
                          const std::string& output_path);
void save_edited_image(const std::string& image_data, uint32_t width, uint32_t height, const std::string& output_path,
                       const std::string& format, std::optional<uint8_t> quality);

// Strict standard Base64 (canonical padding, no whitespace); throws the decoder's reason.
std::string decode_base64(const std::string& text);

}  // namespace korvel::services::image_edit
