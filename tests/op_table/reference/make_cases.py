#!/usr/bin/python3
"""Writes the operation table's cases: make_cases.py OUTDIR [FAMILY...]

Imports every cases_<family>.py beside this file (or only the named families) and writes each
case as a model with its input and expected output data under OUTDIR/<family>/<case>/; the file
layout and the manifest format are described in op_table.py. A family's folder is emptied first,
so that cases removed from a rows file leave nothing behind.
"""

import importlib.util
import os
import shutil
import sys
from xml.sax.saxutils import quoteattr

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from op_table import Case, CaseError, Const, attribute_text, element_type, is_floating  # noqa: E402

# Constant data in the weights file starts at multiples of this.
WEIGHTS_ALIGNMENT = 64


def families_here():
    names = []
    for file_name in sorted(os.listdir(HERE)):
        if file_name.startswith("cases_") and file_name.endswith(".py"):
            names.append(file_name[len("cases_"):-len(".py")])
    return names


def load_family(family):
    path = os.path.join(HERE, f"cases_{family}.py")
    if not os.path.isfile(path):
        raise CaseError(f"no rows file {path}")
    spec = importlib.util.spec_from_file_location(f"cases_{family}", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    if not hasattr(module, "cases"):
        raise CaseError(f"{path} has no function cases()")
    cases = list(module.cases())
    for case in cases:
        if not isinstance(case, Case):
            raise CaseError(f"{path}: cases() gave {case!r}, not a Case")
    return cases


def dims_text(shape):
    return "[" + ",".join(str(n) for n in shape) + "]"


def shape_attribute(shape):
    return ", ".join(str(n) for n in shape)


def port_xml(port_id, shape, indent):
    lines = [f'{indent}<port id="{port_id}">']
    lines += [f"{indent}  <dim>{n}</dim>" for n in shape]
    lines.append(f"{indent}</port>")
    return lines


def model_xml(case, weights):
    """The model description; constant data is appended to `weights` (a bytearray)."""
    layers = []
    edges = []
    op_id = len(case.inputs)
    model_input = 0
    for k, entry in enumerate(case.inputs):
        if isinstance(entry, Const):
            value = entry.value
            while len(weights) % WEIGHTS_ALIGNMENT:
                weights.append(0)
            offset = len(weights)
            data = value.tobytes()
            weights.extend(data)
            layers.append(f'    <layer id="{k}" name="const_{k}" type="const" version="opset1">')
            layers.append(f'      <data element_type="{element_type(value)}" shape="{shape_attribute(value.shape)}"'
                          f' offset="{offset}" size="{len(data)}" />')
        else:
            value = entry
            layers.append(f'    <layer id="{k}" name="in_{model_input}" type="graph_input" version="opset1">')
            layers.append(f'      <data shape="{shape_attribute(value.shape)}" element_type="{element_type(value)}" />')
            model_input += 1
        layers.append("      <output>")
        layers += port_xml(0, value.shape, "        ")
        layers.append("      </output>")
        layers.append("    </layer>")
        edges.append(f'    <edge from-layer="{k}" from-port="0" to-layer="{op_id}" to-port="{k}" />')

    data = " ".join(f"{key}={quoteattr(attribute_text(value))}" for key, value in case.attrs.items())
    layers.append(f'    <layer id="{op_id}" name={quoteattr(case.name)} type={quoteattr(case.op)}'
                  f' version={quoteattr(case.version)}>')
    layers.append(f"      <data {data} />" if data else "      <data />")
    if case.inputs:
        layers.append("      <input>")
        for k, entry in enumerate(case.inputs):
            value = entry.value if isinstance(entry, Const) else entry
            layers += port_xml(k, value.shape, "        ")
        layers.append("      </input>")
    layers.append("      <output>")
    for j in range(len(case.outputs)):
        # The reader infers the output shapes itself.
        layers.append(f'        <port id="{len(case.inputs) + j}" />')
    layers.append("      </output>")
    layers.append("    </layer>")

    for j, want in enumerate(case.outputs):
        result_id = op_id + 1 + j
        layers.append(f'    <layer id="{result_id}" name="out_{j}" type="result" version="opset1">')
        layers.append("      <input>")
        layers += port_xml(0, want.shape, "        ")
        layers.append("      </input>")
        layers.append("    </layer>")
        edges.append(f'    <edge from-layer="{op_id}" from-port="{len(case.inputs) + j}"'
                     f' to-layer="{result_id}" to-port="0" />')

    return "\n".join(['<?xml version="1.0"?>', f"<net name={quoteattr(case.name)} version=\"11\">",
                      "  <layers>"] + layers + ["  </layers>", "  <edges>"] + edges +
                     ["  </edges>", "</net>", ""])


def manifest(case):
    lines = [f"case {case.name}", f"op {case.op} {case.version}"]
    for k, value in enumerate(case.model_inputs()):
        lines.append(f"input {k} {element_type(value)} {dims_text(value.shape)}")
    for k, want in enumerate(case.outputs):
        head = f"output {k} {element_type(want)} {dims_text(want.shape)}"
        if k in case.skip_outputs:
            lines.append(f"{head} skip")
        elif is_floating(want):
            lines.append(f"{head} {case.rtol!r} {case.atol!r}")
        else:
            lines.append(f"{head} 0 0")
    if case.note:
        lines.append(f"note {case.note}")
    return "\n".join(lines) + "\n"


def write_case(case, folder):
    os.makedirs(folder)
    weights = bytearray()
    with open(os.path.join(folder, "model.xml"), "w", encoding="utf-8") as out:
        out.write(model_xml(case, weights))
    with open(os.path.join(folder, "model.bin"), "wb") as out:
        out.write(bytes(weights))
    for k, value in enumerate(case.model_inputs()):
        with open(os.path.join(folder, f"in_{k}.bin"), "wb") as out:
            out.write(value.tobytes())
    for k, want in enumerate(case.outputs):
        with open(os.path.join(folder, f"want_{k}.bin"), "wb") as out:
            out.write(want.tobytes())
    with open(os.path.join(folder, "case.txt"), "w", encoding="utf-8") as out:
        out.write(manifest(case))


def main(argv):
    if len(argv) < 2:
        print("usage: make_cases.py OUTDIR [FAMILY...]", file=sys.stderr)
        return 2
    out_dir = argv[1]
    families = argv[2:] or families_here()
    loaded = {}
    owner = {}
    try:
        for family in families:
            cases = load_family(family)
            for case in cases:
                if case.name in owner:
                    raise CaseError(f"the case name {case.name} is used twice "
                                    f"(families {owner[case.name]} and {family})")
                owner[case.name] = family
            loaded[family] = cases
    except CaseError as e:
        print(f"make_cases.py: {e}", file=sys.stderr)
        return 1
    for family, cases in loaded.items():
        family_dir = os.path.join(out_dir, family)
        shutil.rmtree(family_dir, ignore_errors=True)
        os.makedirs(family_dir)
        for case in cases:
            write_case(case, os.path.join(family_dir, case.name))
        print(f"{family}: {len(cases)} cases in {family_dir}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
