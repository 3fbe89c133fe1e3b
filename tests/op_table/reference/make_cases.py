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


# The element type that carries a boolean model input or output across the model's boundary: the
# "ACC" device takes no boolean graph arguments, so a boolean input is a u8 graph input followed by
# a convert to boolean, and a boolean output is converted to u8 before its result. The operation
# itself still computes on booleans; the bytes (0 and 1) are the same in both types.
BOOLEAN_CARRIER = "u8"


def carrier(value):
    """The element type a model input or output travels as, or None when it travels as itself."""
    return BOOLEAN_CARRIER if element_type(value) == "boolean" else None


def layer_head(layer_id, name, op, version):
    return f'    <layer id="{layer_id}" name={quoteattr(name)} type={quoteattr(op)} version={quoteattr(version)}>'


def convert_layer(layer_id, name, destination, shape):
    """A convert layer of one input (port 0) and one output (port 1)."""
    lines = [layer_head(layer_id, name, "convert", "opset1"),
             f'      <data destination_type="{destination}" />', "      <input>"]
    lines += port_xml(0, shape, "        ")
    lines += ["      </input>", "      <output>"]
    lines += port_xml(1, shape, "        ")
    lines += ["      </output>", "    </layer>"]
    return lines


def model_xml(case, weights):
    """The model description; constant data is appended to `weights` (a bytearray)."""
    layers = []
    edges = []
    next_id = [0]

    def new_id():
        next_id[0] += 1
        return next_id[0] - 1

    op_id = new_id()
    model_input = 0
    for k, entry in enumerate(case.inputs):
        layer_id = new_id()
        if isinstance(entry, Const):
            value = entry.value
            while len(weights) % WEIGHTS_ALIGNMENT:
                weights.append(0)
            offset = len(weights)
            data = value.tobytes()
            weights.extend(data)
            layers.append(layer_head(layer_id, f"const_{k}", "const", "opset1"))
            layers.append(f'      <data element_type="{element_type(value)}" shape="{shape_attribute(value.shape)}"'
                          f' offset="{offset}" size="{len(data)}" />')
            carried = None
        else:
            value = entry
            carried = carrier(value)
            layers.append(layer_head(layer_id, f"in_{model_input}", "graph_input", "opset1"))
            layers.append(f'      <data shape="{shape_attribute(value.shape)}"'
                          f' element_type="{carried or element_type(value)}" />')
            model_input += 1
        layers.append("      <output>")
        layers += port_xml(0, value.shape, "        ")
        layers.append("      </output>")
        layers.append("    </layer>")
        if carried:
            convert_id = new_id()
            layers += convert_layer(convert_id, f"in_{model_input - 1}_to_{element_type(value)}",
                                    element_type(value), value.shape)
            edges.append(f'    <edge from-layer="{layer_id}" from-port="0" to-layer="{convert_id}" to-port="0" />')
            edges.append(f'    <edge from-layer="{convert_id}" from-port="1" to-layer="{op_id}" to-port="{k}" />')
        else:
            edges.append(f'    <edge from-layer="{layer_id}" from-port="0" to-layer="{op_id}" to-port="{k}" />')

    data = " ".join(f"{key}={quoteattr(attribute_text(value))}" for key, value in case.attrs.items())
    op_layer = [layer_head(op_id, case.name, case.op, case.version)]
    op_layer.append(f"      <data {data} />" if data else "      <data />")
    if case.inputs:
        op_layer.append("      <input>")
        for k, entry in enumerate(case.inputs):
            value = entry.value if isinstance(entry, Const) else entry
            op_layer += port_xml(k, value.shape, "        ")
        op_layer.append("      </input>")
    op_layer.append("      <output>")
    for j in range(len(case.outputs)):
        # The reader infers the output shapes itself.
        op_layer.append(f'        <port id="{len(case.inputs) + j}" />')
    op_layer.append("      </output>")
    op_layer.append("    </layer>")
    layers += op_layer

    for j, want in enumerate(case.outputs):
        source, source_port = op_id, len(case.inputs) + j
        carried = carrier(want)
        if carried:
            convert_id = new_id()
            layers += convert_layer(convert_id, f"out_{j}_to_{carried}", carried, want.shape)
            edges.append(f'    <edge from-layer="{source}" from-port="{source_port}"'
                         f' to-layer="{convert_id}" to-port="0" />')
            source, source_port = convert_id, 1
        result_id = new_id()
        layers.append(layer_head(result_id, f"out_{j}", "result", "opset1"))
        layers.append("      <input>")
        layers += port_xml(0, want.shape, "        ")
        layers.append("      </input>")
        layers.append("    </layer>")
        edges.append(f'    <edge from-layer="{source}" from-port="{source_port}"'
                     f' to-layer="{result_id}" to-port="0" />')

    return "\n".join(['<?xml version="1.0"?>', f"<net name={quoteattr(case.name)} version=\"11\">",
                      "  <layers>"] + layers + ["  </layers>", "  <edges>"] + edges +
                     ["  </edges>", "</net>", ""])


def carried_text(value):
    carried = carrier(value)
    return f" carried {carried}" if carried else ""


def manifest(case):
    lines = [f"case {case.name}", f"op {case.op} {case.version}"]
    for k, value in enumerate(case.model_inputs()):
        lines.append(f"input {k} {element_type(value)} {dims_text(value.shape)}{carried_text(value)}")
    for k, want in enumerate(case.outputs):
        head = f"output {k} {element_type(want)} {dims_text(want.shape)}"
        if k in case.skip_outputs:
            lines.append(f"{head} skip{carried_text(want)}")
        elif is_floating(want):
            lines.append(f"{head} {case.rtol!r} {case.atol!r}")
        else:
            lines.append(f"{head} 0 0{carried_text(want)}")
    if case.note:
        lines.append(f"note {case.note}")
    for device, text in sorted(case.refused_on.items()):
        lines.append(f"refused {device} {text}")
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
