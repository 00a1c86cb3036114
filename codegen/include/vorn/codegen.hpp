// The whole public surface of the code generator: graph, lowering, emission, and the instruction
// encoders, decoder and assembler that emission is built on.
#pragma once

#include "vorn/codegen/emit.hpp"       // IWYU pragma: export
#include "vorn/codegen/graph.hpp"      // IWYU pragma: export
#include "vorn/codegen/mid.hpp"        // IWYU pragma: export
#include "vorn/exchange/assemble.hpp"  // IWYU pragma: export
#include "vorn/exchange/decode.hpp"    // IWYU pragma: export
