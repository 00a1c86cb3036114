// vornc sim IMAGE: run an image file in the tile simulator and print its trace, one event a line,
// then the number of instructions executed.
#include "vorn/sim.hpp"
#include "driver.hpp"
#include "image.hpp"
#include "vorn/support/joined.hpp"

namespace vornc {

Result<Output> run_sim(const SimOptions& options) {
  auto image = load_image(options.image);
  if (!image) return std::unexpected(image.error());
  auto symbols = load_symbols(options.symbols);
  if (!symbols) return std::unexpected(symbols.error());
  vorn_sim::SimOptions sim_options;
  sim_options.step_limit = options.step_limit;
  const auto run =
      vorn_sim::simulate(image->code_bytes(), image->code_address, image->row_addresses(), *symbols, sim_options);
  if (!run) return std::unexpected(input_error(options.image, vorn_sim::to_string(run.error())));
  std::string text;
  for (const vorn_sim::TraceEvent& event : run->trace) text += vorn_sim::to_string(event) + '\n';
  text += vorn::support::joined("steps ", run->steps, '\n');
  return Output{std::move(text), {}};
}

}  // namespace vornc
