// The fuzzer's input as a source of choices: each draw takes a number in [low, high] from the
// input, and the low end once the input is used up, so every draw ends.
#pragma once

#include <cstddef>
#include <cstdint>

#include <fuzzer/FuzzedDataProvider.h>

namespace vorn::fuzz {

class FuzzedSource {
 public:
  FuzzedSource(const std::uint8_t* data, std::size_t size) : provider_(data, size) {}

  std::uint64_t uniform(std::uint64_t low, std::uint64_t high) {
    return provider_.ConsumeIntegralInRange<std::uint64_t>(low, high);
  }
  std::uint32_t word() { return provider_.ConsumeIntegral<std::uint32_t>(); }
  bool chance() { return provider_.ConsumeBool(); }
  [[nodiscard]] bool exhausted() { return provider_.remaining_bytes() == 0; }
  FuzzedDataProvider& provider() { return provider_; }

 private:
  FuzzedDataProvider provider_;
};

}  // namespace vorn::fuzz
