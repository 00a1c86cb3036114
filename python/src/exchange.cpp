// vorn.exchange: the instruction encoders and decode.
#include <cstdint>

#include "common.hpp"

namespace vorn_python {

using namespace vorn_exchange;

void bind_exchange(py::module_& m) {
  m.doc() = "Instruction encoders, decode and assemble.";
  // Two error classes are defined because the encoders and decode report different C++ error
  // types. value_or_raise picks the Python class by that type.
  define_error(m, "ExchangeError", ErrorSlot::Exchange);
  define_error(m, "DecodeError", ErrorSlot::Decode);

  using I = Instruction;
  // The records below are created with this namespace class as their scope, so they appear as
  // `Instruction.Ld32`, `Instruction.Brz` and so on. No Python class stands for Instruction
  // itself.
  py::object instruction = namespace_class(m, "Instruction", "Tile instructions; str() is the assembly text.");
  // Ld32 and St32 take their fields in the order destination or source, base, delta, word_offset.
  // Keyword construction is not tied to that order.
  record<I::Ld32, &I::Ld32::destination, &I::Ld32::base, &I::Ld32::delta, &I::Ld32::word_offset>(
      instruction, "Ld32", {"destination", "base", "delta", "word_offset"});
  // The C++ member carries a trailing underscore, but the Python name is the plain `register`.
  // `register` is not a Python keyword, so no `_` suffix is needed.
  record<I::Brz, &I::Brz::register_, &I::Brz::target_address>(instruction, "Brz", {"register", "target_address"});
  record<I::Call, &I::Call::return_register, &I::Call::target_address>(instruction, "Call",
                                                                       {"return_register", "target_address"});
  record<I::Setzi, &I::Setzi::register_, &I::Setzi::immediate>(instruction, "Setzi", {"register", "immediate"});
  record<I::Add, &I::Add::destination, &I::Add::source, &I::Add::immediate>(instruction, "Add",
                                                                            {"destination", "source", "immediate"});
  record<I::Shl, &I::Shl::destination, &I::Shl::source, &I::Shl::immediate>(instruction, "Shl",
                                                                            {"destination", "source", "immediate"});
  // With a single field, `Br(register=3)` and `Br(3)` build the same value. `__match_args__` is
  // `("register",)`.
  record<I::Br, &I::Br::register_>(instruction, "Br", {"register"});
  record<I::Put, &I::Put::special, &I::Put::register_>(instruction, "Put", {"special", "register"});
  record<I::St32, &I::St32::source, &I::St32::base, &I::St32::delta, &I::St32::word_offset>(
      instruction, "St32", {"source", "base", "delta", "word_offset"});

  // Operands wider than the C++ parameter (a register above 255) are a TypeError from the
  // conversion; everything that reaches the encoder is checked by it.
  m.def(
      "encode_br_m", [](std::uint8_t r) { return value_or_raise(encode_br_m(r)); }, py::arg("register"));
  // Each encoder lambda returns the encoder's success value as it converts, or raises
  // ExchangeError from value_or_raise.
  m.def(
      "encode_call_m_immediate",
      [](std::uint8_t r, std::uint32_t target) { return value_or_raise(encode_call_m_immediate(r, target)); },
      py::arg("return_register"), py::arg("target_address"));
  m.def(
      "encode_setzi_m",
      [](std::uint8_t r, std::uint32_t immediate) { return value_or_raise(encode_setzi_m(r, immediate)); },
      py::arg("register"), py::arg("immediate"));
  m.def(
      "encode_put_special_m",
      [](std::uint8_t special, std::uint8_t r) { return value_or_raise(encode_put_special_m(special, r)); },
      py::arg("special"), py::arg("register"));
  // `word_offset` is 16 bits wide at the conversion, so 65535 passes it and 65536 is a TypeError
  // before the encoder runs.
  m.def(
      "encode_ld32_m_immediate",
      [](std::uint8_t destination, std::uint8_t base, std::uint8_t delta, std::uint16_t offset) {
        return value_or_raise(encode_ld32_m_immediate(destination, base, delta, offset));
      },
      py::arg("destination"), py::arg("base"), py::arg("delta"), py::arg("word_offset"));
  m.def(
      "encode_st32_m_immediate",
      [](std::uint8_t source, std::uint8_t base, std::uint8_t delta, std::uint16_t offset) {
        return value_or_raise(encode_st32_m_immediate(source, base, delta, offset));
      },
      py::arg("source"), py::arg("base"), py::arg("delta"), py::arg("word_offset"));
  // Only the add immediate is signed, so a negative value such as -4 gets past the conversion. Its
  // range is then the encoder's to check.
  m.def(
      "encode_add_m_immediate",
      [](std::uint8_t destination, std::uint8_t source, std::int32_t immediate) {
        return value_or_raise(encode_add_m_immediate(destination, source, immediate));
      },
      py::arg("destination"), py::arg("source"), py::arg("immediate"));
  // The shift amount arrives as a 16-bit unsigned int. Whether a value such as 40 is too large is
  // decided inside encode_shl_m_immediate.
  m.def(
      "encode_shl_m_immediate",
      [](std::uint8_t destination, std::uint8_t source, std::uint16_t immediate) {
        return value_or_raise(encode_shl_m_immediate(destination, source, immediate));
      },
      py::arg("destination"), py::arg("source"), py::arg("immediate"));
  m.def(
      "encode_brz_m_immediate",
      [](std::uint8_t r, std::uint32_t target) { return value_or_raise(encode_brz_m_immediate(r, target)); },
      py::arg("register"), py::arg("target_address"));

  // `instruction` may be any alternative record. The variant caster tries each alternative class
  // in turn, and a value matching none of them is a TypeError.
  m.def(
      "encode", [](const Instruction& i) { return value_or_raise(encode(i)); }, py::arg("instruction"));
  // The word must fit in 32 unsigned bits. The decoded Instruction goes through to_py and the
  // variant caster, so Python receives the alternative's record, such as an `Instruction.Add`,
  // never a wrapper.
  m.def(
      "decode", [](std::uint32_t word) { return to_py(value_or_raise(decode(word))); }, py::arg("word"));
}

}  // namespace vorn_python
