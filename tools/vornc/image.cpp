/*
 * Moves code images between three forms: what emit() generates, the in-memory ImageFile, and the
 * byte layout of an image file. image_of packs the generated bytes into little-endian words.
 * write_image writes an ImageFile field by field, and read_image reads the same fields in the same
 * order through a bounds-checked Reader, so the two must change together. load_image adds reading
 * the input, and load_symbols chooses between a manifest and a program text by its header.
 */
#include "image.hpp"

#include "vorn/support/joined.hpp"

#include <cstddef>

#include "loaders.hpp"
#include "manifest.hpp"
#include "vorn/codegen/emit/text.hpp"

namespace vornc {
namespace {

// Appends the word least significant byte first, so 0x11223344 becomes the bytes 44 33 22 11.
void put(std::string& out, std::uint32_t word) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((word >> shift) & 0xff));
}

class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  // Fails without moving when fewer than 4 bytes remain. at_ only grows after this check passes,
  // so it never passes the size and the subtraction cannot wrap.
  [[nodiscard]] bool word(std::uint32_t& value) {
    if (bytes_.size() - at_ < 4) return false;
    value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes_[at_ + i])) << (8 * i);
    }
    at_ += 4;
    return true;
  }
  // `count` words, checked against what is left before anything is allocated.
  [[nodiscard]] bool words(std::uint32_t count, std::vector<std::uint32_t>& out) {
    // Dividing the remaining bytes by 4, rather than multiplying count by 4, keeps the test free
    // of overflow. A count of 0xFFFFFFFF in a short file fails here before resize allocates
    // anything.
    if ((bytes_.size() - at_) / 4 < count) return false;
    out.resize(count);
    // Each read succeeds because the check above already found 4 bytes per word, so its result can
    // be dropped.
    for (std::uint32_t& value : out) (void)word(value);
    return true;
  }
  [[nodiscard]] bool at_end() const { return at_ == bytes_.size(); }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

}  // namespace

std::vector<std::uint8_t> ImageFile::code_bytes() const {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(4 * words.size());
  for (const std::uint32_t word : words) {
    // Uses the same byte order as put and undoes the packing in image_of, so image_of followed by
    // code_bytes gives back the emitted bytes.
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>((word >> shift) & 0xff));
  }
  return bytes;
}

std::vector<std::uint32_t> ImageFile::row_addresses() const {
  std::vector<std::uint32_t> addresses;
  addresses.reserve(rows.size());
  for (const auto& row : rows) addresses.push_back(row.address);
  return addresses;
}

ImageFile image_of(std::uint32_t code_address, vorn_codegen::GeneratedProgram generated) {
  ImageFile image{code_address, {}, std::move(generated.exchange_rows)};
  const std::vector<std::uint8_t>& bytes = generated.bytes;
  // Only whole 4-byte groups become words; a byte count that is not a multiple of 4 leaves its
  // last one to three bytes out.
  for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4) {
    image.words.push_back(static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
                          static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
                          static_cast<std::uint32_t>(bytes[at + 3]) << 24);
  }
  return image;
}

std::string write_image(const ImageFile& image) {
  std::string out;
  put(out, kImageMagic);
  put(out, kImageVersion);
  put(out, image.code_address);
  put(out, static_cast<std::uint32_t>(image.words.size()));
  for (const std::uint32_t word : image.words) put(out, word);
  put(out, static_cast<std::uint32_t>(image.rows.size()));
  for (const auto& row : image.rows) {
    put(out, row.address);
    put(out, static_cast<std::uint32_t>(row.words.size()));
    for (const std::uint32_t word : row.words) put(out, word);
  }
  return out;
}

Result<ImageFile> read_image(std::string_view bytes, std::string_view path) {
  Reader in(bytes);
  std::uint32_t magic = 0;
  std::uint32_t version = 0;
  // The magic is checked before the version, so input that is not an image gets the plainer
  // message.
  if (!in.word(magic) || magic != kImageMagic) return std::unexpected(input_error(path, "not a vorn image file"));
  if (!in.word(version) || version != kImageVersion) {
    return std::unexpected(input_error(path, vorn::support::joined("unsupported image version ", version)));
  }
  const auto truncated = [&] { return std::unexpected(input_error(path, "truncated image file")); };
  ImageFile image;
  std::uint32_t count = 0;
  // count first holds the code's word count and is reused below for each row's word count.
  if (!in.word(image.code_address) || !in.word(count) || !in.words(count, image.words)) return truncated();
  std::uint32_t rows = 0;
  if (!in.word(rows)) return truncated();
  // Rows are appended one at a time, so a huge row count in a short file reaches truncated() at
  // the first missing row instead of allocating for all of them up front.
  for (std::uint32_t i = 0; i < rows; ++i) {
    vorn_codegen::PlacedExchangeRow row;
    if (!in.word(row.address) || !in.word(count) || !in.words(count, row.words)) return truncated();
    image.rows.push_back(std::move(row));
  }
  // The input must be used up exactly, so bytes after the last row are an error rather than being
  // ignored.
  if (!in.at_end()) return std::unexpected(input_error(path, "trailing bytes after the image"));
  return image;
}

Result<ImageFile> load_image(const std::string& path) {
  auto bytes = read_input(path);
  if (!bytes) return std::unexpected(bytes.error());
  return read_image(*bytes, path);
}

Result<vorn_codegen::SymbolTable> load_symbols(const std::optional<std::string>& path) {
  if (!path) return vorn_codegen::SymbolTable{};
  auto text = read_input(*path);
  if (!text) return std::unexpected(text.error());
  // A manifest is known by its header line. Any other text is parsed as a full program text, and
  // only its symbol table is kept.
  if (has_header(*text, "vorn.manifest")) {
    auto manifest = read_manifest(*text, *path);
    if (!manifest) return std::unexpected(manifest.error());
    return std::move(manifest->symbols);
  }
  auto file = vorn_codegen::parse(*text);
  if (!file) return std::unexpected(parse_error(*path, file.error()));
  return std::move(file->symbols);
}

}  // namespace vornc
