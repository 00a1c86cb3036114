// vornc emit PROGRAM: emit a program text's code and write it, with its placed rows, as an image
// file; or print its listing.
#include "vorn/codegen/emit.hpp"
#include "driver.hpp"
#include "image.hpp"
#include "listing.hpp"
#include "vorn/codegen/emit/text.hpp"

namespace vornc {

Result<Output> run_emit(const EmitOptions& options) {
  auto text = read_input(options.program);
  if (!text) return std::unexpected(text.error());
  auto file = vorn_codegen::parse(*text);
  if (!file) return std::unexpected(parse_error(options.program, file.error()));
  auto generated = vorn_codegen::emit(file->program, file->symbols, file->host, file->options);
  if (!generated) return std::unexpected(input_error(options.program, vorn_codegen::to_string(generated.error())));

  const ImageFile image = image_of(file->options.code_address, *std::move(generated));
  if (!options.listing) return Output{write_image(image), {}};
  auto lines = listing(image, file->symbols, options.program);
  if (!lines) return std::unexpected(lines.error());
  return Output{std::move(*lines), {}};
}

}  // namespace vornc
