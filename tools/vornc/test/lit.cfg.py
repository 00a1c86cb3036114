# lit configuration of vornc's tests: each *.test file runs vornc and checks its output with
# FileCheck. Paths come from the ctest registration (tools/vornc/test/CMakeLists.txt) as params.
import os

import lit.formats

config.name = "vornc"
config.test_format = lit.formats.ShTest(execute_external=True)
config.suffixes = [".test"]
config.excludes = ["Inputs"]
config.test_source_root = os.path.dirname(__file__)
config.test_exec_root = lit_config.params["exec_root"]
config.pipefail = True


def tool(name, path):
    # A bare word only: not part of a path, an option or another name.
    return (r"(?<![-/\w.%])" + name + r"(?![-/\w.])", path)


config.substitutions.append(("%examples", lit_config.params["examples"]))
config.substitutions.append(("%python", lit_config.params["python"]))
config.substitutions.append(tool("vornc", lit_config.params["vornc"]))
config.substitutions.append(tool("FileCheck", lit_config.params["filecheck"]))
config.substitutions.append(tool("not", lit_config.params["not"]))
# graphviz's `dot` is always run with an output type; a bare `dot` is vornc's subcommand.
config.substitutions.append((r"(?<![-/\w.%])dot(?= -T)", lit_config.params["dot"]))
