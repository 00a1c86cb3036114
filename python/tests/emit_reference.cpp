// Reads a program text from standard input, emits it, and writes the code image as hexadecimal
// bytes on one line: the C++ result that the Python tests compare the bindings' bytes with.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "vorn/codegen/emit.hpp"
#include "vorn/codegen/emit/text.hpp"

int main() {
  const std::string text{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  const auto file = vorn_codegen::parse(text);
  if (!file) {
    std::cerr << file.error() << '\n';
    return 1;
  }
  const auto generated = vorn_codegen::emit(file->program, file->symbols, file->host, file->options);
  if (!generated) {
    std::cerr << generated.error() << '\n';
    return 1;
  }
  for (const auto byte : generated->bytes) std::printf("%02x", byte);
  std::printf("\n");
  return 0;
}
