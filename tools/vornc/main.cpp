// vornc: one driver over the library, a subcommand per stage. This file only wires the command
// line; each subcommand lives in its own file. Exit status: 0 on success, 1 for an input error
// (one diagnostic line on stderr), 2 for a usage error.
#include <functional>
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include "driver.hpp"
#include "vorn/support/joined.hpp"
#include "vorn/version.hpp"

namespace {

// The flags that choose the lowering, but --tiles, shared by lower and compile.
void add_lowering_flags(CLI::App& command, vornc::LowerOptions& lower) {
  // Each repeated --input is added to the vector in command-line order, and lowering_config
  // applies them in that order.
  command.add_option("--input", lower.inputs, "NAME=FORMAT: an input's format, e.g. tokens=F16:row_major(Rows,4)");
  command.add_option("--default-input", lower.default_input, "FORMAT of every input not given with --input");
  command.add_option("--precisions", lower.precisions, "Matrix-product precisions in order, e.g. F16,F32");
}

// The flags of the placement configuration, but --tiles, shared by place and compile.
void add_placement_flags(CLI::App& command, vornc::PlacementFlags& flags) {
  command.add_option("--data-bytes", flags.data_bytes, "BYTES of data memory per tile (default 0x100000)");
  command.add_option("--data", flags.data, "ADDR,BYTES: the data region (default 0x100000,0x100000)");
  command.add_option("--rows", flags.rows, "ADDR,BYTES: the exchange-row region (default 0x20000,0x20000)");
  command.add_option("--code", flags.code, "ADDR,BYTES: the code region (default 0x10000,0x10000)");
  command.add_option("--max-unrolled", flags.max_unrolled,
                     "Most operations the unrolled schedule may hold (default 65536)");
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vornc;
  CLI::App app{
      "vornc: the Vorn code generator's stages on text files.\n"
      "Reads `-` as stdin; writes to stdout unless -o is given.",
      "vornc"};
  app.set_version_flag("--version", vorn::support::joined("vornc ", vorn::version));
  // Exactly one subcommand is required, so after a successful parse exactly one callback has set
  // run.
  app.require_subcommand(1, 1);

  // Every subcommand's -o fills this, except compile's. When it is left empty, write_output sends
  // the bytes to stdout.
  std::string output;
  // Each callback runs during parsing and only stores the work. The work runs after parsing, once
  // every option is filled. The lambdas capture main's locals by reference, and those live until
  // main returns.
  std::function<Result<Output>()> run;

  VerifyOptions verify;
  auto* verify_command = app.add_subcommand("verify", "Parse and verify a graph text, and print it back normalised");
  verify_command->add_option("GRAPH", verify.graph, "Graph text (vorn.graph 1)")->required();
  verify_command->add_option("-o,--output", output, "Write the text to FILE");
  verify_command->callback([&] { run = [&] { return run_verify(verify); }; });

  LowerOptions lower;
  auto* lower_command = app.add_subcommand("lower", "Lower a graph text with ToyCostModel and print the lowered text");
  lower_command->add_option("GRAPH", lower.graph, "Graph text (vorn.graph 1)")->required();
  lower_command->add_option("--tiles", lower.tiles, "Tile count")->capture_default_str();
  add_lowering_flags(*lower_command, lower);
  lower_command->add_flag("--explain", lower.explain, "Write each operation's priced plans to stderr");
  lower_command->add_flag("--stats", lower.stats, "Write counts and per-phase timings to stderr");
  lower_command->add_flag("--optimize", lower.optimize,
                          "Run the clean-up passes after lowering (with --explain, also write what they did)");
  lower_command->add_option("-o,--output", output, "Write the lowered text to FILE");
  lower_command->callback([&] { run = [&] { return run_lower(lower); }; });

  EmitOptions emit;
  auto* emit_command = app.add_subcommand("emit", "Emit a program text's code as an image file");
  emit_command->add_option("PROGRAM", emit.program, "Program text (vorn.program 1)")->required();
  auto* emit_output = emit_command->add_option("-o,--output", output, "Write the image to FILE");
  // --listing prints text, so it cannot be combined with -o.
  emit_command->add_flag("--listing", emit.listing, "Print the listing instead of writing an image")
      ->excludes(emit_output);
  emit_command->callback([&] { run = [&] { return run_emit(emit); }; });

  DisasmOptions disasm;
  auto* disasm_command = app.add_subcommand("disasm", "Print the listing of an image file");
  disasm_command->add_option("IMAGE", disasm.image, "Image file")->required();
  disasm_command->add_option("--symbols", disasm.symbols, "Program text or manifest whose symbol lines name addresses");
  disasm_command->add_flag("--assembly", disasm.assembly, "Print assembly that vornc asm reads back");
  disasm_command->add_option("-o,--output", output, "Write the text to FILE");
  disasm_command->callback([&] { run = [&] { return run_disasm(disasm); }; });

  AsmOptions assemble;
  std::string address;
  auto* asm_command = app.add_subcommand("asm", "Assemble into an image file, or print its listing without -o");
  asm_command->add_option("ASSEMBLY", assemble.assembly, "Assembly text (vorn.asm 1)")->required();
  // The address is kept as text and parsed inside run. A bad address therefore becomes a Failure
  // marked as usage and exits with 2, like other usage errors.
  asm_command->add_option("--at", address, "Code address the image is valid at")->required();
  asm_command->add_option("--rows-from", assemble.rows_from, "Copy the placed exchange rows of this image file");
  asm_command->add_option("--symbols", assemble.symbols, "Program text whose symbol lines name addresses (listing)");
  asm_command->add_option("-o,--output", output, "Write the image to FILE");
  asm_command->callback([&] {
    run = [&]() -> Result<Output> {
      if (const std::string error = parse_address(address, assemble.address); !error.empty()) {
        return std::unexpected(usage_error(vorn::support::joined("--at: ", error)));
      }
      // This is read inside run because parsing fills output. With no -o, asm prints the listing
      // instead of an image.
      assemble.listing = output.empty();
      return run_asm(assemble);
    };
  });

  SimOptions sim;
  auto* sim_command =
      app.add_subcommand("sim", "Simulate an image file, or every tile of a manifest, and print the trace");
  sim_command->add_option("IMAGE", sim.image, "Image file, or the manifest.txt of vornc compile")->required();
  sim_command->add_option("--symbols", sim.symbols,
                          "Program text or manifest whose symbol lines name the routines and kernels");
  // capture_default_str shows the default of 1,000,000 steps in the help text.
  sim_command->add_option("--step-limit", sim.step_limit, "Most instructions to run")->capture_default_str();
  sim_command->add_option("-o,--output", output, "Write the trace to FILE");
  sim_command->callback([&] { run = [&] { return run_sim(sim); }; });

  DotOptions dot;
  auto* dot_command = app.add_subcommand("dot", "Print a graph or lowered-graph text as a graphviz DOT picture");
  dot_command->add_option("INPUT", dot.input, "Graph text or lowered text (told apart by the header)")->required();
  dot_command->add_option("-o,--output", output, "Write the DOT text to FILE");
  dot_command->callback([&] { run = [&] { return run_dot(dot); }; });

  PlaceOptions placement;
  auto* place_command = app.add_subcommand(
      "place", "Place a lowered text on the tiles and print the placement text (or read a placement text back)");
  place_command
      ->add_option("LOWERED", placement.input, "Lowered text (vorn.mid 1) or placement text (vorn.placement 1)")
      ->required();
  place_command->add_option("--tiles", placement.tiles, "Tile count of the machine (required to place)");
  add_placement_flags(*place_command, placement.placement);
  place_command->add_flag("--report", placement.report, "Print the per-tile table of peak, bound and gap instead");
  place_command->add_option("-o,--output", output, "Write the text to FILE");
  place_command->callback([&] { run = [&] { return run_place(placement); }; });

  CompileOptions compile;
  auto* compile_command = app.add_subcommand(
      "compile", "Lower, optimize, place and emit a graph text: one image per tile and a manifest in DIR");
  compile_command->add_option("GRAPH", compile.lower.graph, "Graph text (vorn.graph 1)")->required();
  add_lowering_flags(*compile_command, compile.lower);
  compile_command->add_option("--tiles", compile.lower.tiles, "Tile count, of the formats and of the machine")
      ->capture_default_str();
  add_placement_flags(*compile_command, compile.placement);
  // compile's -o fills the directory, so output stays empty and any bytes that run_compile returns
  // go to stdout.
  compile_command->add_option("-o,--output", compile.directory, "Directory to write the files into")->required();
  compile_command->callback([&] { run = [&] { return run_compile(compile); }; });

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // app.exit prints the help, the version or the parse error. It returns 0 for help and version,
    // and every other status is mapped to the usage exit code.
    const int status = app.exit(error);
    return status == 0 ? 0 : kExitUsageError;
  }

  // Nothing has been written yet. A failure prints its one diagnostic line and exits with 2 or 1,
  // depending on Failure.usage.
  const Result<Output> result = run();
  if (!result) {
    std::cerr << result.error().message << '\n';
    return result.error().usage ? kExitUsageError : kExitInputError;
  }
  // Output is written only after the whole run succeeded. If the write fails, the notes are not
  // printed.
  if (auto written = write_output(output, result->bytes); !written) {
    std::cerr << written.error().message << '\n';
    return kExitInputError;
  }
  // The notes reach stderr only after the output was written, so a failed write leaves neither.
  std::cerr << result->notes;
  return 0;
}
