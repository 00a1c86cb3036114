// vornc lower GRAPH: lower with ToyCostModel (then optimize, with --optimize) and print the lowered
// text. --explain writes the decisions (and what optimize did) and --stats the counts and phase
// timings to stderr, so stdout stays a lowered text that parses.
#include <chrono>
#include <cstdio>
#include <optional>
#include <sstream>
#include <variant>

#include "driver.hpp"
#include "loaders.hpp"
#include "vorn/support/joined.hpp"
#include "vorn/support/text.hpp"

namespace vornc {
namespace {

namespace graph = vorn_codegen::graph;
namespace mid = vorn_codegen::mid;
using Clock = std::chrono::steady_clock;

// A format the library rejects becomes a usage error (exit 2), with the flag that gave it in front
// of the message.
Result<mid::TensorFormat> option_format(std::string_view option, std::string_view text) {
  auto format = mid::parse_format(text);
  if (!format) {
    return std::unexpected(usage_error(vorn::support::joined(option, ": ", vorn::support::to_string(format.error()))));
  }
  return *format;
}

// `F16,F32`: each precision as a format's text writes it.
Result<std::vector<mid::Precision>> option_precisions(std::string_view text) {
  std::vector<mid::Precision> precisions;
  while (true) {
    // "F16,F32" yields the items "F16" and then "F32". A leading, trailing or doubled comma yields
    // an empty item, which is a usage error.
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    // A precision is read as the first half of a format, so both notations are one.
    auto format = mid::parse_format(vorn::support::joined(item, ":row_major(Rows,1)"));
    if (item.empty() || !format) {
      return std::unexpected(usage_error(vorn::support::joined("--precisions: not a precision: '", item, "'")));
    }
    precisions.push_back(format->precision);
    // The last item has no comma after it, so it ends the loop.
    if (comma == std::string_view::npos) return precisions;
    text.remove_prefix(comma + 1);
  }
}

// The input that `name` means: a graph input's name, or its value as `%N`.
const graph::GraphInput* find_input(const graph::ComputeGraph& graph, std::string_view name) {
  for (const graph::GraphInput& input : graph.inputs()) {
    // An input whose value has number 3 matches both its own name and "%3". The first input in
    // graph order that matches is returned.
    if (input.name == name || vorn::support::joined('%', input.value.number()) == name) return &input;
  }
  return nullptr;
}

struct Counts {
  std::size_t operations = 0;
  std::size_t kernels = 0;
  std::size_t casts = 0;
  std::size_t rearranges = 0;
  std::size_t loops = 0;
};

// Counts of a lowered graph, loop bodies included once each.
Counts count(const mid::MidOperationList& top) {
  Counts counts;
  // An explicit stack walks nested loop bodies. Each body is pushed once for each loop operation
  // that holds it, and the totals do not depend on the order of the walk.
  std::vector<const mid::MidOperationList*> pending{&top};
  while (!pending.empty()) {
    const auto* operations = pending.back();
    pending.pop_back();
    for (const mid::MidOperation& operation : *operations) {
      // The visitor covers every kind of operation, so operations always equals kernels + casts +
      // rearranges + loops.
      ++counts.operations;
      std::visit(vorn::support::overloaded{
                     [&](const mid::MidKernel&) { ++counts.kernels; },
                     [&](const mid::MidOperationKind::CastPrecision&) { ++counts.casts; },
                     [&](const mid::MidOperationKind::Rearrange&) { ++counts.rearranges; },
                     [&](const mid::MidRepeat& loop) {
                       ++counts.loops;
                       pending.push_back(&loop.body->operations);
                     },
                 },
                 operation.kind.alternative);
    }
  }
  return counts;
}

std::size_t graph_operations(const graph::OperationList& top) {
  std::size_t total = 0;
  // This is the same stack walk as count, but over the graph before lowering, so the two operation
  // totals in --stats are counted alike.
  std::vector<const graph::OperationList*> pending{&top};
  while (!pending.empty()) {
    const auto* operations = pending.back();
    pending.pop_back();
    total += operations->size();
    for (const graph::Operation& operation : *operations) {
      if (const auto* loop = std::get_if<graph::Repeat>(&operation.kind.alternative)) {
        pending.push_back(&loop->body->operations);
      }
    }
  }
  return total;
}

std::string milliseconds(Clock::duration duration) {
  char text[32];
  // The fixed width of 10.3 keeps the timing column aligned; for example, 1.5 ms prints as "
  // 1.500 ms".
  std::snprintf(text, sizeof text, "%10.3f ms", std::chrono::duration<double, std::milli>(duration).count());
  return text;
}

}  // namespace

Result<mid::LoweringConfig> lowering_config(const LowerOptions& options, const graph::ComputeGraph& graph) {
  // A tile count of zero is rejected here as a usage error, since the command-line parser accepts
  // any 16-bit value.
  if (options.tiles == 0) return std::unexpected(usage_error("--tiles: must be at least 1"));
  mid::LoweringConfig config{options.tiles};
  if (options.precisions) {
    auto precisions = option_precisions(*options.precisions);
    if (!precisions) return std::unexpected(precisions.error());
    config.gemm_precisions = std::move(*precisions);
  }
  // The default is applied to every graph input first. The --input items are applied after it, in
  // command-line order.
  if (options.default_input) {
    auto format = option_format("--default-input", *options.default_input);
    if (!format) return std::unexpected(format.error());
    for (const graph::GraphInput& input : graph.inputs()) config = std::move(config).with_input(input.value, *format);
  }
  for (const std::string& item : options.inputs) {
    // The item is split at its last '='. In "tokens=F16:row_major(Rows,4)", the name is "tokens"
    // and the format is everything after it.
    const std::size_t equals = item.rfind('=');
    if (equals == std::string::npos)
      return std::unexpected(usage_error(vorn::support::joined("--input: expected NAME=FORMAT, got '", item, "'")));
    auto format = option_format(vorn::support::joined("--input ", item), std::string_view(item).substr(equals + 1));
    if (!format) return std::unexpected(format.error());
    const std::string name = item.substr(0, equals);
    const graph::GraphInput* input = find_input(graph, name);
    // An unknown name is an input error about the graph file (exit 1), while a malformed item or
    // format is a usage error (exit 2).
    if (input == nullptr) {
      return std::unexpected(
          input_error(options.graph, vorn::support::joined("no graph input named ", vorn::support::quoted(name))));
    }
    config = std::move(config).with_input(input->value, *format);
  }
  return config;
}

Result<Output> run_lower(const LowerOptions& options) {
  // Timing starts before reading, so the parse phase includes reading the input.
  const auto start = Clock::now();
  auto text = read_input(options.graph);
  if (!text) return std::unexpected(text.error());
  auto parsed = parse_graph(*text, options.graph);
  if (!parsed) return std::unexpected(parsed.error());
  const auto parsed_at = Clock::now();

  auto config = lowering_config(options, *parsed);
  if (!config) return std::unexpected(config.error());
  const mid::ToyCostModel model;
  mid::DecisionLog log;
  const auto lower_start = Clock::now();
  // The decision log is filled only with --explain; without it, lowering takes the overload
  // without a log.
  auto lowered = options.explain ? mid::lower(*parsed, *config, model, log) : mid::lower(*parsed, *config, model);
  const auto lowered_at = Clock::now();
  if (!lowered) return std::unexpected(input_error(options.graph, mid::to_string(lowered.error())));
  std::optional<mid::OptimizeReport> report;
  if (options.optimize) {
    // The lowered graph is moved into the optimizer, and the result is assigned back into the same
    // Result, which holds a value on this path.
    mid::Optimized optimized = mid::optimize_explained(*std::move(lowered), model);
    *lowered = std::move(optimized.graph);
    report = optimized.report;
  }
  // Without --optimize, this is taken right after lowering, so the print phase still measures only
  // printing.
  const auto optimized_at = Clock::now();

  Output output{mid::print(*lowered), {}};
  const auto printed_at = Clock::now();
  std::ostringstream notes;
  if (options.explain) {
    mid::explain(notes, log.decisions);
    if (report) notes << "optimize: " << *report << '\n';
  }
  if (options.stats) {
    // The counts are of the final graph, after optimization when it ran.
    const Counts counts = count(lowered->operations);
    notes << "===--- vornc lower statistics ---===\n"
          << "  graph operations    " << graph_operations(parsed->operations()) << '\n'
          << "  lowered operations  " << counts.operations << '\n'
          << "    kernels           " << counts.kernels << '\n'
          << "    casts             " << counts.casts << '\n'
          << "    rearranges        " << counts.rearranges << '\n'
          << "    loops             " << counts.loops << '\n'
          << "  lowered values      " << lowered->values.size() << '\n'
          << "  estimated cost      " << lowered->estimated_cost << '\n'
          << "===--- vornc lower timing ---===\n"
          << "  parse     " << milliseconds(parsed_at - start) << '\n'
          << "  lower     " << milliseconds(lowered_at - lower_start) << '\n';
    // The optimize row appears only when optimization ran; the total always covers everything from
    // reading to printing.
    if (report) notes << "  optimize  " << milliseconds(optimized_at - lowered_at) << '\n';
    notes << "  print     " << milliseconds(printed_at - optimized_at) << '\n'
          << "  total     " << milliseconds(printed_at - start) << '\n';
  }
  output.notes = notes.str();
  return output;
}

}  // namespace vornc
