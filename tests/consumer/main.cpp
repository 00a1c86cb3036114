// A client of the installed package. It reaches every module through the two public umbrella
// headers and the version header, so that a header or library missing from an install fails to
// compile or link here: an encoding (exchange), a graph (graph) lowered (mid), a tile program
// emitted (emit) and run on the simulator (sim), and a text helper (support).
#include <cstdio>
#include <string>
#include <vector>

#include <vorn/codegen.hpp>
#include <vorn/sim.hpp>
#include <vorn/support/text.hpp>
#include <vorn/version.hpp>

namespace {

// Counts the checks that failed; a failing check does not stop main, so every later check still
// runs and prints its own line, and the exit status reflects the total.
int failures = 0;

// Reports the failed step by `what` on standard output and moves on, so one run lists every broken
// module rather than only the first.
void check(bool ok, const char* what) {
  if (!ok) {
    std::printf("consumer: %s: unexpected result\n", what);
    ++failures;
  }
}

// Two levels are needed so the version macro is expanded to its number before being stringized; a
// single `#x` would yield the macro's name instead.
#define VORN_CONSUMER_TEXT(x) #x
#define VORN_CONSUMER_STRING(x) VORN_CONSUMER_TEXT(x)

}  // namespace

int main() {
  std::printf("consumer: vorn %s\n", std::string(vorn::version).c_str());
  // The three stringized numbers and the dots are adjacent literals that join into one
  // "MAJOR.MINOR.PATCH" string, which must match the library's own version text.
  check(vorn::version == VORN_CONSUMER_STRING(VORN_VERSION_MAJOR) "." VORN_CONSUMER_STRING(
                             VORN_VERSION_MINOR) "." VORN_CONSUMER_STRING(VORN_VERSION_PATCH),
        "version macros");

  // The encoder's result can be absent, so the check tests it before comparing it with the fixed
  // word.
  const auto word = vorn_exchange::encode_call_m_immediate(10, 0x51000);
  check(word && *word == 0x18A14400u, "exchange encoder");

  namespace graph = vorn_codegen::graph;
  namespace mid = vorn_codegen::mid;
  graph::ComputeGraph product;
  const auto x = product.host_input("x", {32, 64});
  const auto w = product.parameter("w", {64, 16});
  // The product is built only when both inputs were accepted; otherwise `y` takes `x` so the graph
  // check below still runs.
  const auto y = x && w ? product.gemm(*x, *w) : x;
  check(y && product.set_outputs({*y}).has_value(), "graph");
  if (y) {
    const mid::TensorFormat f16_rows{mid::Precision::F16{}, mid::row_major(mid::Sharding::Rows, 4)};
    // Both inputs are given the same F16 row-major format sharded by rows over four, and lowering
    // must yield one output and a positive estimated cost.
    const auto lowered = mid::lower(product, mid::LoweringConfig{4}.with_input(*x, f16_rows).with_input(*w, f16_rows),
                                    mid::ToyCostModel{});
    check(lowered && lowered->outputs.size() == 1 && lowered->estimated_cost > 0, "lowering");
  }

  const vorn_codegen::SymbolTable symbols{{"vornkit_static_complete", 0x50004}, {"gemm", 0x51000}};
  // The row has EXCHANGE_ROW_WORDS zero words with INACTIVE_EXCHANGE_WORD first.
  std::vector<std::uint32_t> row(vorn_codegen::EXCHANGE_ROW_WORDS, 0);
  row.front() = vorn_codegen::INACTIVE_EXCHANGE_WORD;
  const vorn_codegen::TileProgram program{
      .tile = 7,
      .steps = {vorn_codegen::ExchangeStep{.address = 0x60000, .row = row},
                vorn_codegen::ComputeStep{.symbol = "gemm",
                                          .output_address = 0x70000,
                                          .input_addresses = {0x71000, 0x72000},
                                          .arguments = {0x40}}},
  };
  const auto generated = vorn_codegen::emit(program, symbols, vorn_codegen::HostProgram{},
                                            vorn_codegen::CodegenOptions{.code_address = 0x52000});
  // The image for this program must be exactly 36 bytes and record the single exchange step's row.
  check(generated && generated->bytes.size() == 36 && generated->exchange_rows.size() == 1, "emission");
  if (generated) {
    const auto run = vorn_sim::simulate(*generated, 0x52000, symbols);
    // The calls expected in order: the exchange prefix, the row at the step's address, gemm with
    // the output address, then the input addresses, then its argument, then completion.
    const vorn_sim::Trace expected{vorn_sim::TraceEvent::ExchangePrefix{}, vorn_sim::TraceEvent::Row{0x60000},
                                   vorn_sim::TraceEvent::Call{"gemm", {0x70000, 0x71000, 0x72000, 0x40}},
                                   vorn_sim::TraceEvent::Complete{}};
    check(run && run->trace == expected, "simulation");
    if (run) {
      for (const auto& event : run->trace) std::printf("consumer: %s\n", to_string(event).c_str());
    }
  }

  // The text is wrapped in double quotes and each inner quote gets a backslash.
  check(vorn::support::quoted("say \"hi\"") == R"("say \"hi\"")", "support text");

  if (failures != 0) return 1;
  std::puts("consumer: ok");
  return 0;
}
