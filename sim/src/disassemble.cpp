#include "vorn/sim/disassemble.hpp"

#include <array>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "image.hpp"
#include "vorn/codegen/emit.hpp"
#include "vorn/exchange.hpp"
#include "vorn/support/text.hpp"

namespace vorn_sim {
namespace {

using vorn::support::hex;
using vorn_exchange::Instruction;

// Width of the instruction column, so that comments line up.
constexpr std::size_t kInstructionWidth = 36;

// `value` as eight hexadecimal digits and two spaces: the address and word columns.
void write_column(std::ostream& out, std::uint32_t value) {
  std::array<char, 10> text{};
  for (std::size_t digit = 8; digit-- != 0; value >>= 4) text[digit] = vorn::support::kHexDigits[value & 0xf];
  text[8] = text[9] = ' ';
  out.write(text.data(), text.size());
}

class Lister {
 public:
  Lister(const std::vector<std::uint32_t>& words, std::uint32_t code_address, const SymbolTable& symbols,
         std::span<const std::uint32_t> row_addresses)
      : words_(words), code_address_(code_address), outside_(symbols, row_addresses) {
    for (const auto word : words) decoded_.push_back(vorn_exchange::decode(word));
  }

  // Appends the line of word `index` to `line` through `out`, a stream that writes into it:
  // address, word, instruction, and a comment where one applies.
  void write_line(std::ostream& out, std::string& line, std::size_t index) const {
    write_column(out, address_of(index));
    write_column(out, words_[index]);
    const std::size_t start = line.size();
    const auto& instruction = decoded_[index];
    if (!instruction) {
      out << ".word " << hex(words_[index]);
    } else {
      vorn_exchange::write_instruction(out, *instruction,
                                       [this](std::ostream& to, std::uint32_t target) { write_label(to, target); });
    }
    write_comment(out, index, line.size() - start);
  }

 private:
  std::uint32_t address_of(std::size_t index) const { return code_address_ + static_cast<std::uint32_t>(4 * index); }

  template <class T>
  const T* instruction_at(std::size_t index) const {
    return decoded_[index] ? std::get_if<T>(&decoded_[index]->alternative) : nullptr;
  }

  // The value of a three-word constant load of `target_register` whose last word (the add) is at
  // `index`: setzi rX, high; shl rX, rX, 12; add rX, rX, low with low in 0..4095.
  std::optional<std::uint32_t> long_constant(std::size_t index, std::uint8_t target_register) const {
    if (index < 2) return std::nullopt;
    const auto* setzi = instruction_at<Instruction::Setzi>(index - 2);
    const auto* shl = instruction_at<Instruction::Shl>(index - 1);
    const auto* add = instruction_at<Instruction::Add>(index);
    if (setzi == nullptr || shl == nullptr || add == nullptr) return std::nullopt;
    const std::uint8_t r = target_register;
    if (setzi->register_ != r || shl->destination != r || shl->source != r || shl->immediate != 12 ||
        add->destination != r || add->source != r || add->immediate < 0 || add->immediate > 0xFFF) {
      return std::nullopt;
    }
    return setzi->immediate << 12 | static_cast<std::uint32_t>(add->immediate);
  }

  // The constant that the one or three words just before `index` load into `target_register`.
  std::optional<std::uint32_t> constant_before(std::size_t index, std::uint8_t target_register) const {
    if (index == 0) return std::nullopt;
    if (const auto* setzi = instruction_at<Instruction::Setzi>(index - 1)) {
      if (setzi->register_ == target_register) return setzi->immediate;
      return std::nullopt;
    }
    return long_constant(index - 1, target_register);
  }

  // `; comment`, lined up after an instruction `width` characters wide, where one applies.
  void write_comment(std::ostream& out, std::size_t index, std::size_t width) const {
    const auto comment = [&]() -> std::ostream& {
      return vorn::support::spaces(out, width < kInstructionWidth ? kInstructionWidth - width : 1) << "; ";
    };
    if (!decoded_[index]) {
      if (words_[index] == vorn_codegen::EXCHANGE_PREFIX_WORD) comment() << "exchange prefix";
    } else if (const auto* add = instruction_at<Instruction::Add>(index)) {
      if (const auto value = long_constant(index, add->destination)) {
        comment() << 'r' << unsigned{add->destination} << " = " << hex(*value);
      }
    } else if (const auto* jump = instruction_at<Instruction::Br>(index)) {
      if (const auto target = constant_before(index, jump->register_)) {
        comment() << "jump " << hex(*target);
        write_label(out, *target);
      }
    }
  }

  // ` <name>` for a target that is a symbol, a placed row or a place in this code.
  void write_label(std::ostream& out, std::uint32_t target) const {
    if (const auto name = outside_.symbol_at(target)) {
      out << " <" << *name << '>';
    } else if (outside_.is_row(target)) {
      out << " <exchange row>";
    } else if (target >= code_address_ && (target - code_address_) / 4 < words_.size()) {
      out << " <code+" << hex(target - code_address_) << '>';
    }
  }

  const std::vector<std::uint32_t>& words_;
  std::uint32_t code_address_;
  detail::OutsideCode outside_;
  std::vector<std::expected<Instruction, vorn_exchange::DecodeError>> decoded_;
};

}  // namespace

std::expected<std::vector<std::string>, SimError> disassemble(std::span<const std::uint8_t> image,
                                                              std::uint32_t code_address, const SymbolTable& symbols,
                                                              std::span<const std::uint32_t> row_addresses) {
  const auto words = detail::image_words(image, code_address);
  if (!words) return std::unexpected(words.error());
  const Lister lister(*words, code_address, symbols, row_addresses);
  std::vector<std::string> lines;
  lines.reserve(words->size());
  // One stream and one line buffer for every line.
  std::string line;
  vorn::support::AppendBuffer buffer(line);
  std::ostream out(&buffer);
  for (std::size_t i = 0; i < words->size(); ++i) {
    line.clear();
    lister.write_line(out, line, i);
    lines.push_back(line);
  }
  return lines;
}

std::expected<std::vector<std::string>, SimError> disassemble(const vorn_codegen::GeneratedProgram& program,
                                                              std::uint32_t code_address, const SymbolTable& symbols) {
  return disassemble(program.bytes, code_address, symbols, detail::row_addresses(program));
}

}  // namespace vorn_sim
