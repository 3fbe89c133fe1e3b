"""Maps an ONNX graph (as torch.onnx.export writes it at opset 13) to the engine's XML model
description and its weights file.

The graph is first interpreted on its reference input, which gives every tensor its static shape
and its values: a tensor that does not depend on the graph's input (initializers, constants, the
shape arithmetic that the exporter leaves behind: Shape, Gather, Concat, ...) is folded into a
constant, and every other node becomes one or more layers of the engine's operation sets. The
interpreter's own output is returned too, so that the caller can compare it with the framework's
output: a gap there means the interpreter (not the engine) misreads an ONNX operation.

    convert(onnx_path, input_array, xml_path, bin_path) -> (interpreted output, layer counts)
"""

import collections
import hashlib
import xml.sax.saxutils

import numpy as np
import onnx
import onnx.numpy_helper
import torch
import torch.nn.functional as F

# Element type names of the data attributes and precision names of the ports, by numpy type.
ELEMENT_TYPES = {np.dtype(np.float32): ("f32", "fp32"), np.dtype(np.int64): ("i64", "i64"),
                 np.dtype(np.int32): ("i32", "i32"), np.dtype(np.bool_): ("boolean", "bool")}


class MappingError(Exception):
    pass


class Value:
    """A tensor of the interpreted graph: its values, whether they are known without the input,
    and, for a value that depends on the input, the layer output that gives it."""

    def __init__(self, array, const, port=None, dynamic=False):
        self.array = np.asarray(array)
        self.const = const
        self.port = port
        # The shape itself depends on the input's values (a count of selections, say): layers that
        # take it must not be written with the lengths the reference input happened to give.
        self.dynamic = dynamic


class Layer:
    def __init__(self, layer_id, name, type_name, version, data, inputs, outputs):
        self.id = layer_id
        self.name = name
        self.type = type_name
        self.version = version
        self.data = data  # ordered (name, text) pairs
        self.inputs = inputs  # (layer, output index)
        self.outputs = outputs  # (numpy dtype, shape, names or None)


def _list_text(values):
    return ", ".join(str(int(v)) for v in values)


def _number_text(value):
    return repr(float(value))


class XmlBuilder:
    def __init__(self, name):
        self.name = name
        self.layers = []
        self.weights = bytearray()
        self.blocks = {}  # digest -> offset
        # id(Value) -> (Value, port); holding the Value keeps its id from being reused.
        self.const_ports = {}

    def layer(self, name, type_name, version, data, inputs, outputs):
        layer = Layer(len(self.layers), name, type_name, version, data, inputs, outputs)
        self.layers.append(layer)
        return [(layer, k) for k in range(len(outputs))]

    def constant(self, array, name):
        # ascontiguousarray makes a scalar a vector of one value: the shape is kept as it was.
        array = np.ascontiguousarray(array).reshape(np.shape(array))
        if array.dtype not in ELEMENT_TYPES:
            raise MappingError(f"constant {name} has the element type {array.dtype}, which is not mapped")
        data = array.tobytes()
        digest = hashlib.sha1(data).hexdigest()
        offset = self.blocks.get(digest)
        if offset is None:
            offset = len(self.weights)
            self.weights += data
            self.blocks[digest] = offset
        element_type = ELEMENT_TYPES[array.dtype][0]
        attrs = [("element_type", element_type), ("shape", _list_text(array.shape)),
                 ("offset", str(offset)), ("size", str(len(data)))]
        return self.layer(name, "const", "opset1", attrs, [], [(array.dtype, array.shape, None)])[0]

    def port_of(self, value, name):
        if not value.const:
            return value.port
        held = self.const_ports.get(id(value))
        if held is None:
            held = (value, self.constant(value.array, name))
            self.const_ports[id(value)] = held
        return held[1]

    def live_layers(self):
        """The layers that some result reads, in their order, numbered again from 0: a branch not
        taken leaves layers that nothing reads."""
        live = set()
        stack = [layer for layer in self.layers if layer.type == "result"]
        while stack:
            layer = stack.pop()
            if id(layer) in live:
                continue
            live.add(id(layer))
            stack.extend(producer for producer, _ in layer.inputs)
        kept = [layer for layer in self.layers if id(layer) in live]
        for k, layer in enumerate(kept):
            layer.id = k
        return kept

    def counts(self):
        return dict(collections.Counter(layer.type for layer in self.live_layers()))

    def description(self):
        out = ['<?xml version="1.0"?>', f'<net name="{self.name}" version="11">', "  <layers>"]
        edges = []
        for layer in self.live_layers():
            out.append(f'    <layer id="{layer.id}" name={xml.sax.saxutils.quoteattr(layer.name)} '
                       f'type="{layer.type}" version="{layer.version}">')
            if layer.data:
                attrs = " ".join(f"{k}={xml.sax.saxutils.quoteattr(v)}" for k, v in layer.data)
                out.append(f"      <data {attrs} />")
            if layer.inputs:
                out.append("      <input>")
                for j, (producer, k) in enumerate(layer.inputs):
                    dtype, shape, _ = producer.outputs[k]
                    out.append(self._port(j, dtype, shape, None))
                    edges.append((producer.id, len(producer.inputs) + k, layer.id, j))
                out.append("      </input>")
            if layer.outputs:
                out.append("      <output>")
                for k, (dtype, shape, names) in enumerate(layer.outputs):
                    out.append(self._port(len(layer.inputs) + k, dtype, shape, names))
                out.append("      </output>")
            out.append("    </layer>")
        out.append("  </layers>")
        out.append("  <edges>")
        for e in sorted(edges):
            out.append(f'    <edge from-layer="{e[0]}" from-port="{e[1]}" to-layer="{e[2]}" to-port="{e[3]}" />')
        out.append("  </edges>")
        out.append("</net>")
        return "\n".join(out) + "\n"

    @staticmethod
    def _port(port_id, dtype, shape, names):
        names_attr = f" names={xml.sax.saxutils.quoteattr(names)}" if names else ""
        lines = [f'        <port id="{port_id}" precision="{ELEMENT_TYPES[np.dtype(dtype)][1]}"{names_attr}>']
        lines += [f"          <dim>{int(d)}</dim>" for d in shape]
        lines.append("        </port>")
        return "\n".join(lines)


def _padded(x, pads, value=0.0):
    """x padded by ONNX's pads (the begins of the spatial axes, then their ends)."""
    spatial = len(pads) // 2
    widths = []
    for axis in reversed(range(spatial)):  # torch's pad takes the last axis first
        widths += [pads[axis], pads[spatial + axis]]
    return F.pad(x, widths, value=value)


def _attributes(node):
    return {a.name: onnx.helper.get_attribute_value(a) for a in node.attribute}


def _text(attrs, name, default):
    """A text attribute as a str (onnx gives its bytes), or the default."""
    value = attrs.get(name, default)
    return value.decode() if isinstance(value, bytes) else value


def _normalised_axis(axis, rank):
    return axis + rank if axis < 0 else axis


class Converter:
    def __init__(self, model, input_array, hsigmoid=True):
        # hsigmoid: PyTorch's hard sigmoid (alpha 1/6, beta 1/2) as the one-input hsigmoid; else
        # every HardSigmoid as hard_sigmoid with its alpha and beta, as other converters write it.
        self.hsigmoid = hsigmoid
        self.graph = model.graph
        # The default domain's op set, which some operations' defaults depend on.
        self.opset = max([o.version for o in model.opset_import if o.domain in ("", "ai.onnx")] or [1])
        self.xml = XmlBuilder(self.graph.name or "model")
        self.values = {}
        self.input_array = input_array

    # ---- helpers for the layers of one ONNX node

    def port(self, value, name):
        return self.xml.port_of(value, name)

    def emit(self, node, suffix, type_name, version, data, inputs, result):
        """One layer of the node; `inputs` are Values or ports, `result` the numpy array its first
        output holds (its shape and type are the layer's output description)."""
        name = (node.name or node.op_type) + suffix
        ports = []
        for j, v in enumerate(inputs):
            ports.append(self.port(v, f"{name}/input{j}") if isinstance(v, Value) else v)
        arrays = result if isinstance(result, list) else [result]
        outs = [(np.asarray(a).dtype, np.asarray(a).shape, None) for a in arrays]
        return self.xml.layer(name, type_name, version, data, ports, outs)

    def const(self, array):
        return Value(np.asarray(array), True)

    # ---- the interpreter

    def run(self):
        for init in self.graph.initializer:
            self.values[init.name] = Value(onnx.numpy_helper.to_array(init), True)
        initializer_names = {i.name for i in self.graph.initializer}
        graph_inputs = [i for i in self.graph.input if i.name not in initializer_names]
        if len(graph_inputs) != 1 or len(self.graph.output) != 1:
            raise MappingError("only graphs with one input and one output are mapped")
        gi = graph_inputs[0]
        x = np.ascontiguousarray(self.input_array, dtype=np.float32)
        port = self.xml.layer(gi.name, "graph_input", "opset1",
                              [("shape", ",".join(str(d) for d in x.shape)), ("element_type", "f32")], [],
                              [(x.dtype, x.shape, gi.name)])[0]
        self.values[gi.name] = Value(x, False, port)

        self.run_nodes(self.graph.node)

        out_name = self.graph.output[0].name
        result = self.values[out_name]
        if result.const:
            raise MappingError("the graph's output does not depend on its input")
        producer, k = result.port
        dtype, shape, _ = producer.outputs[k]
        producer.outputs[k] = (dtype, shape, out_name)
        self.xml.layer(out_name + "/result", "result", "opset1", [], [result.port], [])
        return result.array

    def run_nodes(self, nodes):
        for node in nodes:
            inputs = [self.values[n] if n else None for n in node.input]
            handler = getattr(self, "op_" + node.op_type, None)
            if handler is None:
                raise MappingError(f"the ONNX operation {node.op_type} (node {node.name}) is not mapped")
            attrs = _attributes(node)
            # The shape of a tensor of data-dependent shape is known only when the model runs.
            folded = node.op_type == "Constant" or (node.op_type == "Shape" and not inputs[0].dynamic) or all(
                v is None or v.const for v in inputs)
            outputs = handler(node, inputs, attrs, folded)
            if not isinstance(outputs, list):
                outputs = [outputs]
            # What is computed from a tensor of data-dependent shape has such a shape too, but for
            # the shape itself (of static rank).
            dynamic = node.op_type != "Shape" and any(v is not None and v.dynamic for v in inputs)
            for name, value in zip(node.output, outputs):
                if dynamic and not value.const:
                    value.dynamic = True
                self.values[name] = value

    # ---- operations: each returns the output Values; when `folded` only the values are computed

    def _unary(self, node, inputs, folded, fn, type_name, version="opset1"):
        y = fn(inputs[0].array)
        if folded:
            return self.const(y)
        return Value(y, False, self.emit(node, "", type_name, version, [], [inputs[0]], y)[0])

    def op_Identity(self, node, inputs, attrs, folded):
        return inputs[0]

    def op_Constant(self, node, inputs, attrs, folded):
        if "value" not in attrs:
            raise MappingError(f"Constant {node.name} without a tensor value is not mapped")
        return self.const(onnx.numpy_helper.to_array(attrs["value"]))

    def op_Shape(self, node, inputs, attrs, folded):
        x = inputs[0]
        y = np.array(x.array.shape, dtype=np.int64)
        if "start" in attrs or "end" in attrs:
            raise MappingError(f"Shape {node.name} of a part of the axes is not mapped")
        if folded:
            return self.const(y)
        return Value(y, False, self.emit(node, "", "shape_of", "opset3", [("output_type", "i64")], [x], y)[0])

    def op_ConstantOfShape(self, node, inputs, attrs, folded):
        fill = onnx.numpy_helper.to_array(attrs["value"]) if "value" in attrs else np.zeros(1, np.float32)
        y = np.full(tuple(int(d) for d in inputs[0].array), fill.reshape(-1)[0], dtype=fill.dtype)
        if folded:
            return self.const(y)
        # A shape computed when the model runs: the value broadcast to it.
        scalar = self.const(np.array(fill.reshape(-1)[0], dtype=fill.dtype))
        return Value(y, False, self.emit(node, "", "broadcast", "opset3", [("mode", "numpy")], [scalar, inputs[0]], y)[0],
                     dynamic=True)

    def op_Cast(self, node, inputs, attrs, folded):
        # onnx.helper.tensor_dtype_to_np_dtype is newer than Debian's onnx.
        dtype = np.dtype(onnx.mapping.TENSOR_TYPE_TO_NP_TYPE[attrs["to"]])
        x = inputs[0]
        y = x.array.astype(dtype)
        if folded:
            return self.const(y)
        if dtype not in ELEMENT_TYPES:
            raise MappingError(f"Cast {node.name} to {dtype} is not mapped")
        if dtype == x.array.dtype:
            return x
        return Value(y, False, self.emit(node, "", "convert", "opset1",
                                         [("destination_type", ELEMENT_TYPES[dtype][0])], [x], y)[0])

    def _folded_only(self, node, folded, y):
        """The constant `y` of a node mapped only where it computes a constant."""
        if not folded:
            raise MappingError(f"{node.op_type} of an input-dependent tensor (node {node.name}) is not mapped")
        return self.const(y)

    def op_Dropout(self, node, inputs, attrs, folded):
        # Inference: the data as it is, and a mask that keeps every element.
        return [inputs[0], self.const(np.ones(inputs[0].array.shape, dtype=bool))]

    def op_Range(self, node, inputs, attrs, folded):
        start, limit, delta = (v.array for v in inputs)
        y = np.arange(start, limit, delta).astype(start.dtype)
        if folded:
            return self.const(y)
        if y.dtype not in ELEMENT_TYPES:
            raise MappingError(f"Range {node.name} of {y.dtype} is not mapped")
        # A length known only when the model runs.
        return Value(y, False, self.emit(node, "", "range", "opset4", [("output_type", ELEMENT_TYPES[y.dtype][0])],
                                         list(inputs), y)[0], dynamic=True)

    def op_Mod(self, node, inputs, attrs, folded):
        a, b = inputs[0].array, inputs[1].array
        if attrs.get("fmod", 0):
            return self._binary(node, inputs, folded, lambda p, q: np.fmod(p, q).astype(p.dtype), "mod")
        return self._binary(node, inputs, folded, lambda p, q: np.mod(p, q).astype(p.dtype), "floor_mod")

    def op_Not(self, node, inputs, attrs, folded):
        return self._unary(node, inputs, folded, np.logical_not, "logical_not")

    def op_ScatterND(self, node, inputs, attrs, folded):
        data, indices, updates = (v.array for v in inputs)
        y = np.array(data, copy=True)
        index = indices.reshape(-1, indices.shape[-1])
        values = updates.reshape((index.shape[0],) + y.shape[indices.shape[-1]:])
        for k, at in enumerate(index):
            y[tuple(at)] = values[k]
        if folded:
            return self.const(y)
        if attrs.get("reduction", b"none") not in (b"none", "none"):
            raise MappingError(f"ScatterND {node.name} with a reduction is not mapped")
        # The index tuples as i64, constant or not.
        index_value = inputs[1] if not inputs[1].const else self.const(indices.astype(np.int64))
        return Value(y, False, self.emit(node, "", "scatter_nd_update", "opset4", [],
                                         [inputs[0], index_value, inputs[2]], y)[0])

    def op_ScatterElements(self, node, inputs, attrs, folded):
        data, indices, updates = (v.array for v in inputs)
        axis = _normalised_axis(int(attrs.get("axis", 0)), data.ndim)
        y = np.array(data, copy=True)
        index = np.where(indices < 0, indices + data.shape[axis], indices)
        for at in np.ndindex(*indices.shape):
            target = list(at)
            target[axis] = index[at]
            y[tuple(target)] = updates[at]
        if folded:
            return self.const(y)
        if attrs.get("reduction", b"none") not in (b"none", "none"):
            raise MappingError(f"ScatterElements {node.name} with a reduction is not mapped")
        index_value = inputs[1] if not inputs[1].const else self.const(indices.astype(np.int64))
        axis_value = self.const(np.array(axis, dtype=np.int64))
        return Value(y, False, self.emit(node, "", "scatter_elements_update", "opset12",
                                         [("reduction", "none"), ("use_init_val", "true")],
                                         [inputs[0], index_value, inputs[2], axis_value], y)[0])

    def op_Relu(self, node, inputs, attrs, folded):
        return self._unary(node, inputs, folded, lambda a: np.maximum(a, 0).astype(a.dtype), "relu")

    def op_Sigmoid(self, node, inputs, attrs, folded):
        return self._unary(node, inputs, folded, lambda a: torch.sigmoid(torch.from_numpy(a)).numpy(), "sigmoid")

    def op_Sqrt(self, node, inputs, attrs, folded):
        return self._unary(node, inputs, folded, np.sqrt, "sqrt")

    def op_Erf(self, node, inputs, attrs, folded):
        return self._unary(node, inputs, folded, lambda a: torch.erf(torch.from_numpy(a)).numpy(), "erf")

    def op_Tanh(self, node, inputs, attrs, folded):
        return self._unary(node, inputs, folded, np.tanh, "tanh")

    def op_Exp(self, node, inputs, attrs, folded):
        return self._unary(node, inputs, folded, np.exp, "exp")

    def op_Log(self, node, inputs, attrs, folded):
        return self._unary(node, inputs, folded, np.log, "log")

    def op_Ceil(self, node, inputs, attrs, folded):
        return self._unary(node, inputs, folded, np.ceil, "ceiling")

    def op_Floor(self, node, inputs, attrs, folded):
        return self._unary(node, inputs, folded, np.floor, "floor")

    def op_Neg(self, node, inputs, attrs, folded):
        return self._unary(node, inputs, folded, np.negative, "negative")

    def op_Reciprocal(self, node, inputs, attrs, folded):
        x = inputs[0]
        one = np.array(1, dtype=x.array.dtype)
        if folded:
            return self.const((one / x.array).astype(x.array.dtype))
        return self.op_Div(node, [self.const(one), x], attrs, folded)

    def op_Softsign(self, node, inputs, attrs, folded):
        return self._unary(node, inputs, folded, lambda a: (a / (np.abs(a) + 1)).astype(a.dtype), "softsign",
                           "opset9")

    def op_Sin(self, node, inputs, attrs, folded):
        return self._unary(node, inputs, folded, lambda a: np.sin(a).astype(a.dtype), "sin")

    def op_Cos(self, node, inputs, attrs, folded):
        return self._unary(node, inputs, folded, lambda a: np.cos(a).astype(a.dtype), "cos")

    def op_Abs(self, node, inputs, attrs, folded):
        return self._unary(node, inputs, folded, lambda a: np.abs(a).astype(a.dtype), "abs")

    def op_Sign(self, node, inputs, attrs, folded):
        return self._unary(node, inputs, folded, lambda a: np.sign(a).astype(a.dtype), "sign")

    def op_Softplus(self, node, inputs, attrs, folded):
        return self._unary(node, inputs, folded, lambda a: F.softplus(torch.from_numpy(a)).numpy(), "softplus",
                           "opset4")

    def op_Mish(self, node, inputs, attrs, folded):
        return self._unary(node, inputs, folded, lambda a: F.mish(torch.from_numpy(a)).numpy(), "mish", "opset4")

    def op_PRelu(self, node, inputs, attrs, folded):
        x, slope = inputs
        y = np.where(x.array < 0, x.array * slope.array, x.array).astype(x.array.dtype)
        if folded:
            return self.const(y)
        return Value(y, False, self.emit(node, "", "prelu", "opset1", [], [x, slope], y)[0])

    def op_LeakyRelu(self, node, inputs, attrs, folded):
        # The parametric rectifier of one slope for every element.
        x = inputs[0]
        alpha = np.array([float(attrs.get("alpha", 0.01))], dtype=np.float32)
        y = np.where(x.array < 0, x.array * alpha[0], x.array).astype(x.array.dtype)
        if folded:
            return self.const(y)
        return Value(y, False, self.emit(node, "", "prelu", "opset1", [], [x, self.const(alpha)], y)[0])

    def op_Elu(self, node, inputs, attrs, folded):
        alpha = float(attrs.get("alpha", 1.0))
        x = inputs[0]
        y = np.where(x.array > 0, x.array, alpha * (np.exp(x.array) - 1)).astype(x.array.dtype)
        if folded:
            return self.const(y)
        return Value(y, False, self.emit(node, "", "elu", "opset1", [("alpha", repr(alpha))], [x], y)[0])

    def op_Clip(self, node, inputs, attrs, folded):
        lo = attrs.get("min", -3.4028234663852886e38)
        hi = attrs.get("max", 3.4028234663852886e38)
        if len(inputs) > 1 and inputs[1] is not None:
            lo = float(inputs[1].array)
        if len(inputs) > 2 and inputs[2] is not None:
            hi = float(inputs[2].array)
        x = inputs[0]
        y = np.clip(x.array, lo, hi).astype(x.array.dtype)
        if folded:
            return self.const(y)
        data = [("min", _number_text(lo)), ("max", _number_text(hi))]
        return Value(y, False, self.emit(node, "", "clamp", "opset1", data, [x], y)[0])

    def op_HardSigmoid(self, node, inputs, attrs, folded):
        alpha, beta = float(attrs.get("alpha", 0.2)), float(attrs.get("beta", 0.5))
        x = inputs[0]
        y = np.clip(np.float32(alpha) * x.array + np.float32(beta), 0, 1).astype(x.array.dtype)
        if folded:
            return self.const(y)
        if self.hsigmoid and np.float32(alpha) == np.float32(1.0 / 6.0) and beta == 0.5:
            # PyTorch's hardsigmoid: relu6(x + 3) / 6.
            return Value(y, False, self.emit(node, "", "hsigmoid", "opset5", [], [x], y)[0])
        # The operation takes alpha and beta as scalars (of shape []).
        scalars = [self.const(np.array(v, dtype=x.array.dtype)) for v in (alpha, beta)]
        return Value(y, False, self.emit(node, "", "hard_sigmoid", "opset1", [], [x] + scalars, y)[0])

    def op_HardSwish(self, node, inputs, attrs, folded):
        x = inputs[0]
        y = (x.array * np.clip(x.array / np.float32(6) + np.float32(0.5), 0, 1)).astype(x.array.dtype)
        if folded:
            return self.const(y)
        return Value(y, False, self.emit(node, "", "hswish", "opset4", [], [x], y)[0])

    def op_BatchNormalization(self, node, inputs, attrs, folded):
        x, scale, shift, mean, variance = inputs[:5]
        if len([o for o in node.output if o]) > 1:
            raise MappingError(f"BatchNormalization {node.name} in training mode is not mapped")
        if not all(v.const for v in (scale, shift, mean, variance)):
            raise MappingError(f"BatchNormalization {node.name} with input-dependent statistics is not mapped")
        epsilon = float(attrs.get("epsilon", 1e-5))
        shape = (1, -1) + (1,) * (x.array.ndim - 2)
        per_channel = [v.array.reshape(shape) for v in (scale, shift, mean, variance)]
        y = ((x.array - per_channel[2]) / np.sqrt(per_channel[3] + np.float32(epsilon)) * per_channel[0]
             + per_channel[1]).astype(x.array.dtype)
        if folded:
            return self.const(y)
        return Value(y, False, self.emit(node, "", "batch_norm_inference", "opset5",
                                         [("epsilon", _number_text(epsilon))],
                                         [x, scale, shift, mean, variance], y)[0])

    def op_Pad(self, node, inputs, attrs, folded):
        x, pads = inputs[0], inputs[1]
        mode = _text(attrs, "mode", "constant")
        if not pads.const or (len(inputs) > 3 and inputs[3] is not None):
            raise MappingError(f"Pad {node.name} with input-dependent pads or axes is not mapped")
        amounts = [int(v) for v in pads.array]
        rank = x.array.ndim
        if not any(amounts):
            return x
        if mode not in ("constant", "reflect", "edge") or any(v < 0 for v in amounts):
            raise MappingError(f"Pad {node.name} in mode {mode} or with negative pads is not mapped")
        fill = float(inputs[2].array) if len(inputs) > 2 and inputs[2] is not None else 0.0
        widths = list(zip(amounts[:rank], amounts[rank:]))
        if mode == "constant":
            y = np.pad(x.array, widths, constant_values=fill).astype(x.array.dtype)
        else:
            y = np.pad(x.array, widths, mode=mode).astype(x.array.dtype)
        if folded:
            return self.const(y)
        values = [self.const(np.array(v, dtype=np.int64)) for v in (amounts[:rank], amounts[rank:])]
        values.append(self.const(np.array(fill, dtype=x.array.dtype)))
        return Value(y, False, self.emit(node, "", "pad", "opset1", [("pad_mode", mode)], [x] + values, y)[0])

    def op_InstanceNormalization(self, node, inputs, attrs, folded):
        """Instance normalisation: a mean-variance normalisation over the spatial axes, then the
        scale and the shift per channel (a multiply and an add)."""
        x, scale, shift = inputs[:3]
        if not (scale.const and shift.const):
            raise MappingError(f"InstanceNormalization {node.name} with input-dependent scale is not mapped")
        epsilon = float(attrs.get("epsilon", 1e-5))
        shape = (1, -1) + (1,) * (x.array.ndim - 2)
        return self._mean_variance(node, x, list(range(2, x.array.ndim)), epsilon, scale.array.reshape(shape),
                                   shift.array.reshape(shape), folded)

    def _mean_variance(self, node, x, axes, epsilon, scale, shift, folded):
        """(x - mean) / sqrt(variance + epsilon) over `axes`, times `scale` and plus `shift` (arrays
        that broadcast against x; no shift when None): a mean-variance normalisation, a multiply
        and an add."""
        mean = x.array.mean(axis=tuple(axes), keepdims=True, dtype=np.float64)
        variance = ((x.array - mean) ** 2).mean(axis=tuple(axes), keepdims=True)
        normal = ((x.array - mean) / np.sqrt(variance + epsilon)).astype(x.array.dtype)
        scaled = (normal * scale).astype(x.array.dtype)
        y = scaled if shift is None else (scaled + shift).astype(x.array.dtype)
        if folded:
            return self.const(y)
        data = [("eps", _number_text(epsilon)), ("normalize_variance", "true"), ("eps_mode", "inside_sqrt")]
        port = self.emit(node, "", "mvn", "opset6", data, [x, self.const(np.array(axes, dtype=np.int64))],
                         normal)[0]
        broadcast = [("broadcast_rule", "numpy"), ("broadcast_rule.axis", "0")]
        port = self.emit(node, "/scale", "multiply", "opset1", broadcast,
                         [Value(normal, False, port), self.const(scale.astype(np.float32))], scaled)[0]
        if shift is None:
            return Value(y, False, port)
        return Value(y, False, self.emit(node, "/shift", "add", "opset1", broadcast,
                                         [Value(scaled, False, port), self.const(shift.astype(np.float32))], y)[0])

    def op_LayerNormalization(self, node, inputs, attrs, folded):
        """Layer normalisation (op set 17): a mean-variance normalisation over the axes from `axis`
        on, then the scale and the optional shift of those axes (a multiply and an add)."""
        x, scale = inputs[0], inputs[1]
        shift = inputs[2] if len(inputs) > 2 else None
        if any(node.output[1:]):
            raise MappingError(f"LayerNormalization {node.name} with its mean or deviation read is not mapped")
        if not scale.const or (shift is not None and not shift.const):
            raise MappingError(f"LayerNormalization {node.name} with input-dependent scale is not mapped")
        epsilon = float(attrs.get("epsilon", 1e-5))
        axes = list(range(_normalised_axis(int(attrs.get("axis", -1)), x.array.ndim), x.array.ndim))
        return self._mean_variance(node, x, axes, epsilon, scale.array, None if shift is None else shift.array,
                                   folded)

    def _binary(self, node, inputs, folded, fn, type_name, extra=()):
        a, b = inputs
        y = np.asarray(fn(a.array, b.array))
        if folded:
            return self.const(y)
        if a.array.dtype != b.array.dtype:
            raise MappingError(f"{node.op_type} {node.name} mixes {a.array.dtype} and {b.array.dtype}")
        data = [("broadcast_rule", "numpy"), ("broadcast_rule.axis", "0")] + list(extra)
        return Value(y, False, self.emit(node, "", type_name, "opset1", data, [a, b], y)[0])

    def op_Add(self, node, inputs, attrs, folded):
        return self._binary(node, inputs, folded, np.add, "add")

    def op_Sub(self, node, inputs, attrs, folded):
        return self._binary(node, inputs, folded, np.subtract, "subtract")

    def op_Mul(self, node, inputs, attrs, folded):
        return self._binary(node, inputs, folded, np.multiply, "multiply")

    def op_Div(self, node, inputs, attrs, folded):
        def divide(a, b):
            if np.issubdtype(a.dtype, np.integer):
                return (np.trunc(a / b)).astype(a.dtype)
            return np.divide(a, b)
        return self._binary(node, inputs, folded, divide, "divide", [("floor_round", "false")])

    def op_Pow(self, node, inputs, attrs, folded):
        return self._binary(node, inputs, folded, lambda a, b: np.power(a, b).astype(a.dtype), "power")

    def op_Equal(self, node, inputs, attrs, folded):
        return self._binary(node, inputs, folded, np.equal, "equal")

    def op_Greater(self, node, inputs, attrs, folded):
        return self._binary(node, inputs, folded, np.greater, "greater")

    def op_Less(self, node, inputs, attrs, folded):
        return self._binary(node, inputs, folded, np.less, "less")

    def op_GreaterOrEqual(self, node, inputs, attrs, folded):
        return self._binary(node, inputs, folded, np.greater_equal, "greater_equal")

    def op_LessOrEqual(self, node, inputs, attrs, folded):
        return self._binary(node, inputs, folded, np.less_equal, "less_equal")

    def op_And(self, node, inputs, attrs, folded):
        return self._binary(node, inputs, folded, np.logical_and, "logical_and")

    def op_Or(self, node, inputs, attrs, folded):
        return self._binary(node, inputs, folded, np.logical_or, "logical_or")

    def op_Xor(self, node, inputs, attrs, folded):
        return self._binary(node, inputs, folded, np.logical_xor, "logical_xor")

    def _variadic(self, node, inputs, folded, fn, type_name):
        if len(inputs) != 2:
            raise MappingError(f"{node.op_type} {node.name} of {len(inputs)} inputs is not mapped")
        return self._binary(node, inputs, folded, lambda a, b: fn(a, b).astype(a.dtype), type_name)

    def op_Max(self, node, inputs, attrs, folded):
        return self._variadic(node, inputs, folded, np.maximum, "maximum")

    def op_Min(self, node, inputs, attrs, folded):
        return self._variadic(node, inputs, folded, np.minimum, "minimum")

    def op_Where(self, node, inputs, attrs, folded):
        y = np.where(inputs[0].array, inputs[1].array, inputs[2].array)
        if folded:
            return self.const(y)
        if inputs[0].array.dtype != np.bool_:
            raise MappingError(f"Where {node.name} of a condition that is not boolean is not mapped")
        data = [("broadcast_rule", "numpy"), ("broadcast_rule.axis", "0")]
        return Value(y, False, self.emit(node, "", "select", "opset1", data, list(inputs), y)[0],
                     dynamic=any(v.dynamic for v in inputs))

    def op_Expand(self, node, inputs, attrs, folded):
        x, shape = inputs
        y = x.array * np.ones(tuple(int(d) for d in shape.array), dtype=x.array.dtype)
        if folded:
            return self.const(y)
        target = self.const(np.array(y.shape, dtype=np.int64)) if shape.const else shape
        return Value(y, False, self.emit(node, "", "broadcast", "opset3", [("mode", "bidirectional")],
                                         [x, target], y)[0], dynamic=not shape.const)

    def op_Tile(self, node, inputs, attrs, folded):
        x, repeats = inputs
        y = np.tile(x.array, tuple(int(r) for r in repeats.array))
        if folded:
            return self.const(y)
        return Value(y, False, self.emit(node, "", "tile", "opset1", [], [x, repeats], y)[0],
                     dynamic=not repeats.const)

    def _biased(self, node, port, b, y, spatial):
        """The convolution's output `port`, and its bias, when there is one, as an addition after it
        of the same output shape."""
        if b is not None:
            bias = self.const(b.array.reshape((1, -1) + (1,) * spatial))
            data = [("broadcast_rule", "numpy"), ("broadcast_rule.axis", "0")]
            port = self.emit(node, "/bias", "add", "opset1", data, [port, bias], y)[0]
        return Value(y, False, port)

    def op_Conv(self, node, inputs, attrs, folded):
        x, w = inputs[0], inputs[1]
        b = inputs[2] if len(inputs) > 2 else None
        spatial = w.array.ndim - 2
        if spatial not in (1, 2, 3):
            raise MappingError(f"Conv {node.name} over {spatial} spatial axes is not mapped")
        if attrs.get("auto_pad", b"NOTSET") not in (b"NOTSET", "NOTSET"):
            raise MappingError(f"Conv {node.name} with auto_pad is not mapped")
        strides = list(attrs.get("strides", [1] * spatial))
        dilations = list(attrs.get("dilations", [1] * spatial))
        pads = list(attrs.get("pads", [0] * (2 * spatial)))
        group = int(attrs.get("group", 1))
        if not w.const:
            raise MappingError(f"Conv {node.name} with input-dependent filters is not mapped")
        xt = _padded(torch.from_numpy(np.ascontiguousarray(x.array)), pads)
        conv = (F.conv1d, F.conv2d, F.conv3d)[spatial - 1]
        y = conv(xt, torch.from_numpy(np.array(w.array)), None if b is None else torch.from_numpy(np.array(b.array)),
                 stride=strides, dilation=dilations, groups=group).numpy()
        if folded:
            return self.const(y)
        data = [("strides", _list_text(strides)), ("dilations", _list_text(dilations)),
                ("pads_begin", _list_text(pads[:spatial])), ("pads_end", _list_text(pads[spatial:])),
                ("auto_pad", "explicit")]
        if group == 1:
            port = self.emit(node, "", "convolution", "opset1", data, [x, w], y)[0]
        else:
            o, i = w.array.shape[0], w.array.shape[1]
            grouped = self.const(w.array.reshape((group, o // group, i) + w.array.shape[2:]))
            port = self.emit(node, "", "group_convolution", "opset1", data, [x, grouped], y)[0]
        return self._biased(node, port, b, y, spatial)

    def op_DepthToSpace(self, node, inputs, attrs, folded):
        x = inputs[0]
        b = int(attrs["blocksize"])
        mode = _text(attrs, "mode", "DCR")
        n, c, h, w = x.array.shape
        if mode == "DCR":
            y = x.array.reshape(n, b, b, c // (b * b), h, w).transpose(0, 3, 4, 1, 5, 2)
        else:
            y = x.array.reshape(n, c // (b * b), b, b, h, w).transpose(0, 1, 4, 2, 5, 3)
        y = np.ascontiguousarray(y.reshape(n, c // (b * b), h * b, w * b))
        if folded:
            return self.const(y)
        data = [("block_size", str(b)), ("mode", "blocks_first" if mode == "DCR" else "depth_first")]
        return Value(y, False, self.emit(node, "", "depth_to_space", "opset1", data, [x], y)[0])

    def op_ConvTranspose(self, node, inputs, attrs, folded):
        x, w = inputs[0], inputs[1]
        b = inputs[2] if len(inputs) > 2 else None
        spatial = w.array.ndim - 2
        if spatial not in (1, 2, 3) or not w.const:
            raise MappingError(f"ConvTranspose {node.name} over {spatial} axes or of input-dependent filters "
                               "is not mapped")
        if attrs.get("auto_pad", b"NOTSET") not in (b"NOTSET", "NOTSET") or "output_shape" in attrs:
            raise MappingError(f"ConvTranspose {node.name} with auto_pad or output_shape is not mapped")
        strides = list(attrs.get("strides", [1] * spatial))
        dilations = list(attrs.get("dilations", [1] * spatial))
        pads = list(attrs.get("pads", [0] * (2 * spatial)))
        extra = list(attrs.get("output_padding", [0] * spatial))
        group = int(attrs.get("group", 1))
        if pads[:spatial] != pads[spatial:]:
            raise MappingError(f"ConvTranspose {node.name} with unequal pads is not mapped")
        conv = (F.conv_transpose1d, F.conv_transpose2d, F.conv_transpose3d)[spatial - 1]
        y = conv(torch.from_numpy(np.ascontiguousarray(x.array)), torch.from_numpy(np.array(w.array)),
                 None if b is None else torch.from_numpy(np.array(b.array)), stride=strides,
                 padding=pads[:spatial], output_padding=extra, groups=group, dilation=dilations).numpy()
        if folded:
            return self.const(y)
        data = [("strides", _list_text(strides)), ("dilations", _list_text(dilations)),
                ("pads_begin", _list_text(pads[:spatial])), ("pads_end", _list_text(pads[spatial:])),
                ("auto_pad", "explicit"), ("output_padding", _list_text(extra))]
        if group == 1:
            port = self.emit(node, "", "transposed_convolution", "opset1", data, [x, w], y)[0]
        else:
            i, o = w.array.shape[0], w.array.shape[1]
            grouped = self.const(w.array.reshape((group, i // group, o) + w.array.shape[2:]))
            port = self.emit(node, "", "group_transposed_convolution", "opset1", data, [x, grouped], y)[0]
        return self._biased(node, port, b, y, spatial)

    @staticmethod
    def _window(attrs):
        """A pooling's window, strides, pads (begins, then ends) and rounding."""
        kernel = list(attrs["kernel_shape"])
        spatial = len(kernel)
        return (kernel, spatial, list(attrs.get("strides", [1] * spatial)),
                list(attrs.get("pads", [0] * (2 * spatial))), bool(attrs.get("ceil_mode", 0)))

    @staticmethod
    def _window_data(kernel, spatial, strides, pads, ceil, extra=()):
        return ([("strides", _list_text(strides)), ("pads_begin", _list_text(pads[:spatial])),
                 ("pads_end", _list_text(pads[spatial:])), ("kernel", _list_text(kernel))] + list(extra) +
                [("rounding_type", "ceil" if ceil else "floor"), ("auto_pad", "explicit")])

    def op_MaxPool(self, node, inputs, attrs, folded):
        x = inputs[0]
        kernel, spatial, strides, pads, ceil = self._window(attrs)
        if any(d != 1 for d in attrs.get("dilations", [1] * spatial)) or spatial not in (1, 2, 3):
            raise MappingError(f"MaxPool {node.name} with dilations or over {spatial} axes is not mapped")
        if len(node.output) > 1 and node.output[1]:
            raise MappingError(f"MaxPool {node.name} with an indices output is not mapped")
        xt = _padded(torch.from_numpy(np.ascontiguousarray(x.array)), pads, -float("inf"))
        y = (F.max_pool1d, F.max_pool2d, F.max_pool3d)[spatial - 1](xt, kernel, strides, ceil_mode=ceil).numpy()
        if folded:
            return self.const(y)
        data = self._window_data(kernel, spatial, strides, pads, ceil)
        return Value(y, False, self.emit(node, "", "max_pool", "opset1", data, [x], y)[0])

    def op_AveragePool(self, node, inputs, attrs, folded):
        x = inputs[0]
        kernel, spatial, strides, pads, ceil = self._window(attrs)
        include_pad = bool(attrs.get("count_include_pad", 0))
        if spatial not in (1, 2, 3) or attrs.get("auto_pad", b"NOTSET") not in (b"NOTSET", "NOTSET"):
            raise MappingError(f"AveragePool {node.name} with auto_pad or over {spatial} axes is not mapped")
        if pads[:spatial] != pads[spatial:]:
            raise MappingError(f"AveragePool {node.name} with uneven pads is not mapped")
        pool = (F.avg_pool1d, F.avg_pool2d, F.avg_pool3d)[spatial - 1]
        y = pool(torch.from_numpy(np.ascontiguousarray(x.array)), kernel, strides, pads[:spatial], ceil_mode=ceil,
                 count_include_pad=include_pad).numpy()
        if folded:
            return self.const(y)
        data = self._window_data(kernel, spatial, strides, pads, ceil,
                                 [("exclude_pad", "false" if include_pad else "true")])
        return Value(y, False, self.emit(node, "", "avg_pool", "opset1", data, [x], y)[0])

    def _reduce_mean(self, node, x, axes, keep, folded, fn=np.mean, type_name="reduce_mean", version="opset1"):
        y = fn(x.array, axis=tuple(axes), keepdims=keep).astype(x.array.dtype)
        if folded:
            return self.const(y)
        axes_value = self.const(np.array(axes, dtype=np.int64))
        return Value(y, False, self.emit(node, "", type_name, version,
                                         [("keep_dims", "true" if keep else "false")], [x, axes_value], y)[0])

    def op_ReduceMax(self, node, inputs, attrs, folded):
        x = inputs[0]
        axes = attrs.get("axes", list(range(x.array.ndim)))
        axes = [_normalised_axis(int(a), x.array.ndim) for a in axes]
        return self._reduce_mean(node, x, axes, bool(attrs.get("keepdims", 1)), folded, np.max, "reduce_max")

    def _reduce(self, node, inputs, attrs, folded, fn, type_name, version="opset1"):
        x = inputs[0]
        axes = attrs.get("axes", list(range(x.array.ndim)))
        axes = [_normalised_axis(int(a), x.array.ndim) for a in axes]
        return self._reduce_mean(node, x, axes, bool(attrs.get("keepdims", 1)), folded, fn, type_name, version)

    def op_ReduceMin(self, node, inputs, attrs, folded):
        return self._reduce(node, inputs, attrs, folded, np.min, "reduce_min")

    def op_ReduceProd(self, node, inputs, attrs, folded):
        return self._reduce(node, inputs, attrs, folded, np.prod, "reduce_prod")

    def op_ReduceSum(self, node, inputs, attrs, folded):
        # From op set 13 the axes are an input; none (or an empty list) is every axis, or no
        # reduction at all where noop_with_empty_axes is set.
        x = inputs[0]
        axes = [int(a) for a in inputs[1].array.reshape(-1)] if len(inputs) > 1 and inputs[1] is not None else []
        if not axes:
            if attrs.get("noop_with_empty_axes", 0):
                return x
            axes = list(range(x.array.ndim))
        axes = [_normalised_axis(a, x.array.ndim) for a in axes]
        return self._reduce_mean(node, x, axes, bool(attrs.get("keepdims", 1)), folded, np.sum, "reduce_sum")

    def op_ReduceL2(self, node, inputs, attrs, folded):
        def l2(a, axis, keepdims):
            return np.sqrt(np.sum(np.square(a.astype(np.float64)), axis=axis, keepdims=keepdims))
        return self._reduce(node, inputs, attrs, folded, l2, "reduce_l2", "opset4")

    def op_ReduceL1(self, node, inputs, attrs, folded):
        def l1(a, axis, keepdims):
            return np.sum(np.abs(a), axis=axis, keepdims=keepdims)
        return self._reduce(node, inputs, attrs, folded, l1, "reduce_l1", "opset4")

    def _along_axis(self, node, inputs, attrs, folded, fn, type_name, version):
        """A function of torch along one axis (default the last): softmax, log-softmax."""
        x = inputs[0]
        axis = _normalised_axis(int(attrs.get("axis", -1)), x.array.ndim)
        y = fn(torch.from_numpy(x.array), dim=axis).numpy()
        if folded:
            return self.const(y)
        return Value(y, False, self.emit(node, "", type_name, version, [("axis", str(axis))], [x], y)[0])

    def op_LogSoftmax(self, node, inputs, attrs, folded):
        return self._along_axis(node, inputs, attrs, folded, torch.log_softmax, "log_softmax", "opset5")

    def op_GlobalAveragePool(self, node, inputs, attrs, folded):
        x = inputs[0]
        return self._reduce_mean(node, x, list(range(2, x.array.ndim)), True, folded)

    def op_CumSum(self, node, inputs, attrs, folded):
        x, axis_input = inputs
        axis = _normalised_axis(int(axis_input.array.reshape(-1)[0]), x.array.ndim)
        exclusive, reverse = bool(attrs.get("exclusive", 0)), bool(attrs.get("reverse", 0))
        a = np.flip(x.array, axis) if reverse else x.array
        y = np.cumsum(a, axis=axis)
        if exclusive:
            y = y - a
        y = (np.flip(y, axis) if reverse else y).astype(x.array.dtype)
        if folded:
            return self.const(y)
        axis_value = self.const(np.array(axis, dtype=np.int64))
        return Value(y, False, self.emit(node, "", "cum_sum", "opset3",
                                         [("exclusive", "true" if exclusive else "false"),
                                          ("reverse", "true" if reverse else "false")], [x, axis_value], y)[0])

    def op_GlobalMaxPool(self, node, inputs, attrs, folded):
        x = inputs[0]
        return self._reduce_mean(node, x, list(range(2, x.array.ndim)), True, folded, np.max, "reduce_max")

    def op_ReduceMean(self, node, inputs, attrs, folded):
        x = inputs[0]
        axes = attrs.get("axes", list(range(x.array.ndim)))
        axes = [_normalised_axis(int(a), x.array.ndim) for a in axes]
        return self._reduce_mean(node, x, axes, bool(attrs.get("keepdims", 1)), folded)

    def op_Gemm(self, node, inputs, attrs, folded):
        a, b = inputs[0], inputs[1]
        c = inputs[2] if len(inputs) > 2 else None
        ta, tb = bool(attrs.get("transA", 0)), bool(attrs.get("transB", 0))
        alpha, beta = float(attrs.get("alpha", 1.0)), float(attrs.get("beta", 1.0))
        am = a.array.T if ta else a.array
        bm = b.array.T if tb else b.array
        product = (torch.from_numpy(np.ascontiguousarray(am)) @ torch.from_numpy(np.ascontiguousarray(bm))).numpy()
        scaled = (product * np.float32(alpha)).astype(np.float32) if alpha != 1.0 else product
        y = scaled if c is None else (scaled + np.float32(beta) * c.array).astype(np.float32)
        if folded:
            return self.const(y)
        data = [("transpose_a", "true" if ta else "false"), ("transpose_b", "true" if tb else "false")]
        port = self.emit(node, "", "matmul", "opset1", data, [a, b], product)[0]
        broadcast = [("broadcast_rule", "numpy"), ("broadcast_rule.axis", "0")]
        if alpha != 1.0:
            port = self.emit(node, "/alpha", "multiply", "opset1", broadcast,
                             [port, self.const(np.array([alpha], np.float32))], scaled)[0]
        if c is not None:
            bias = c if beta == 1.0 else Value((np.float32(beta) * c.array).astype(np.float32), c.const, c.port)
            if not bias.const and beta != 1.0:
                raise MappingError(f"Gemm {node.name} with an input-dependent C and beta != 1 is not mapped")
            port = self.emit(node, "/bias", "add", "opset1", broadcast, [port, bias], y)[0]
        return Value(y, False, port)

    def op_MatMul(self, node, inputs, attrs, folded):
        a, b = inputs
        y = (torch.from_numpy(np.ascontiguousarray(a.array)) @ torch.from_numpy(np.ascontiguousarray(b.array))).numpy()
        if folded:
            return self.const(y)
        data = [("transpose_a", "false"), ("transpose_b", "false")]
        return Value(y, False, self.emit(node, "", "matmul", "opset1", data, [a, b], y)[0])

    def op_Einsum(self, node, inputs, attrs, folded):
        equation = _text(attrs, "equation", None)
        # The reader keeps an attribute's text as written; the operation takes no white space.
        equation = "".join(equation.split())
        y = np.ascontiguousarray(np.einsum(equation, *[v.array for v in inputs]))
        if folded:
            return self.const(y)
        return Value(y, False, self.emit(node, "", "einsum", "opset7", [("equation", equation)], list(inputs), y)[0])

    def _reshape_to(self, node, x, y, folded):
        if folded:
            return self.const(y)
        target = self.const(np.array(y.shape, dtype=np.int64))
        return Value(y, False, self.emit(node, "", "reshape", "opset1", [("special_zero", "false")], [x, target], y)[0])

    def op_Reshape(self, node, inputs, attrs, folded):
        x, shape = inputs
        target = [int(d) for d in shape.array]
        copy_zero = not attrs.get("allowzero", 0)
        if copy_zero:
            target = [x.array.shape[i] if d == 0 else d for i, d in enumerate(target)]
        if -1 in target and x.array.size == 0:
            # No data: the inferred length is 0 where the others' product is not (numpy infers none).
            known = int(np.prod([d for d in target if d != -1]))
            target = [0 if d == -1 else d for d in target] if known != 0 else target
        y = x.array.reshape(target)
        if folded or not (x.dynamic or not shape.const):
            return self._reshape_to(node, x, y, folded)
        # A shape known only when the model runs, or data of such a shape: the target as the graph
        # gives it, where 0 copies the data's length and -1 takes what is left.
        data = [("special_zero", "true" if copy_zero else "false")]
        return Value(y, False, self.emit(node, "", "reshape", "opset1", data, [x, shape], y)[0], dynamic=True)

    def op_Flatten(self, node, inputs, attrs, folded):
        x = inputs[0]
        axis = _normalised_axis(int(attrs.get("axis", 1)), x.array.ndim)
        outer = int(np.prod(x.array.shape[:axis]))
        # The inner length as a product: numpy infers no -1 beside a length of 0.
        y = x.array.reshape(outer, int(np.prod(x.array.shape[axis:])))
        if folded or not x.dynamic:
            return self._reshape_to(node, x, y, folded)
        if axis != x.array.ndim - 1 and axis != 1:
            raise MappingError(f"Flatten {node.name} of data-dependent shape at axis {axis} is not mapped")
        # The leading axis kept (0) and the rest taken together (-1), or the last one kept.
        inner = y.shape[1]
        target = [0, -1] if axis == 1 else [-1, inner]
        data = [("special_zero", "true")]
        return Value(y, False, self.emit(node, "", "reshape", "opset1", data,
                                         [x, self.const(np.array(target, dtype=np.int64))], y)[0])

    def _axes_layer(self, node, x, y, axes, type_name, folded):
        """A squeeze or unsqueeze of data whose shape is known only when the model runs; of any
        other, the reshape to the static result."""
        if folded or not x.dynamic:
            return self._reshape_to(node, x, y, folded)
        operands = [x] if axes is None else [x, self.const(np.array(axes, dtype=np.int64))]
        return Value(y, False, self.emit(node, "", type_name, "opset1", [], operands, y)[0])

    def op_Squeeze(self, node, inputs, attrs, folded):
        x = inputs[0]
        if len(inputs) > 1 and inputs[1] is not None:
            axes = tuple(_normalised_axis(int(a), x.array.ndim) for a in inputs[1].array)
        else:
            axes = tuple(attrs["axes"]) if "axes" in attrs else None
        return self._axes_layer(node, x, np.squeeze(x.array, axis=axes), axes, "squeeze", folded)

    def op_Unsqueeze(self, node, inputs, attrs, folded):
        x = inputs[0]
        axes = [int(a) for a in (inputs[1].array if len(inputs) > 1 else attrs["axes"])]
        rank = x.array.ndim + len(axes)
        y = x.array
        axes = sorted(_normalised_axis(a, rank) for a in axes)
        for a in axes:
            y = np.expand_dims(y, a)
        return self._axes_layer(node, x, y, axes, "unsqueeze", folded)

    def op_Transpose(self, node, inputs, attrs, folded):
        x = inputs[0]
        perm = list(attrs.get("perm", reversed(range(x.array.ndim))))
        y = np.ascontiguousarray(np.transpose(x.array, perm))
        if folded:
            return self.const(y)
        order = self.const(np.array(perm, dtype=np.int64))
        return Value(y, False, self.emit(node, "", "transpose", "opset1", [], [x, order], y)[0])

    def op_Concat(self, node, inputs, attrs, folded):
        axis = _normalised_axis(int(attrs["axis"]), inputs[0].array.ndim)
        y = np.concatenate([v.array for v in inputs], axis=axis)
        if folded:
            return self.const(y)
        return Value(y, False, self.emit(node, "", "concat", "opset1", [("axis", str(axis))], inputs, y)[0])

    def op_Split(self, node, inputs, attrs, folded):
        x = inputs[0]
        axis = _normalised_axis(int(attrs.get("axis", 0)), x.array.ndim)
        if len(inputs) > 1 and inputs[1] is not None:
            lengths = [int(v) for v in inputs[1].array]
        elif "split" in attrs:
            lengths = [int(v) for v in attrs["split"]]
        else:
            n = len(node.output)
            lengths = [x.array.shape[axis] // n] * n
        ys = np.split(x.array, np.cumsum(lengths)[:-1], axis=axis)
        if folded:
            return [self.const(y) for y in ys]
        axis_value = self.const(np.array(axis, dtype=np.int64))
        lengths_value = self.const(np.array(lengths, dtype=np.int64))
        ports = self.emit(node, "", "variadic_split", "opset1", [], [x, axis_value, lengths_value], list(ys))
        return [Value(y, False, p) for y, p in zip(ys, ports)]

    def op_Slice(self, node, inputs, attrs, folded):
        x = inputs[0]
        rank = x.array.ndim
        starts = [int(v) for v in inputs[1].array]
        ends = [int(v) for v in inputs[2].array]
        axes = [int(v) for v in inputs[3].array] if len(inputs) > 3 and inputs[3] is not None else list(range(len(starts)))
        steps = [int(v) for v in inputs[4].array] if len(inputs) > 4 and inputs[4] is not None else [1] * len(starts)
        axes = [_normalised_axis(a, rank) for a in axes]
        index = [slice(None)] * rank
        clamped_starts, clamped_ends = [], []
        for a, s, e, st in zip(axes, starts, ends, steps):
            length = x.array.shape[a]
            begin, end, _ = slice(s, e, st).indices(length)
            if st < 0 and end < 0:
                end = None
            index[a] = slice(begin, end, st)
            clamped_starts.append(begin)
            clamped_ends.append(-length - 1 if end is None else end)
        y = np.ascontiguousarray(x.array[tuple(index)])
        if folded:
            return self.const(y)
        if x.dynamic:
            # Lengths known only when the model runs: the bounds as the graph gives them, which the
            # operation clamps to the data as ONNX does.
            clamped_starts, clamped_ends = starts, ends
        values = [self.const(np.array(v, dtype=np.int64)) for v in (clamped_starts, clamped_ends, steps, axes)]
        return Value(y, False, self.emit(node, "", "slice", "opset8", [], [x] + values, y)[0])

    # ONNX's coordinate transforms by the engine's names: pytorch_half_pixel is half_pixel but for an
    # output length of 1, which takes the source's first index: the guarded form.
    RESIZE_TRANSFORMS = {"half_pixel": "half_pixel", "pytorch_half_pixel": "half_pixel_guarded",
                         "asymmetric": "asymmetric", "tf_half_pixel_for_nn": "half_pixel_no_offset",
                         "align_corners": "align_corners"}

    def op_Resize(self, node, inputs, attrs, folded):
        """Resize over the two spatial axes of [N, C, H, W] data by constant scales or sizes: linear
        (the engine's corner-based linear) or nearest, as torch.nn.functional.interpolate writes
        them; other modes and transforms are not mapped."""
        x = inputs[0]
        mode = _text(attrs, "mode", "nearest")
        transform = _text(attrs, "coordinate_transformation_mode", "half_pixel")
        nearest = _text(attrs, "nearest_mode", "round_prefer_floor")
        scales = inputs[2] if len(inputs) > 2 and inputs[2] is not None and inputs[2].array.size else None
        sizes = inputs[3] if len(inputs) > 3 and inputs[3] is not None and inputs[3].array.size else None
        if x.array.ndim != 4 or (scales is None) == (sizes is None) or not (scales or sizes).const:
            raise MappingError(f"Resize {node.name} is mapped only over [N, C, H, W] by constant scales or sizes")
        if int(attrs.get("exclude_outside", 0)) or transform not in self.RESIZE_TRANSFORMS:
            raise MappingError(f"Resize {node.name} with the transform {transform} is not mapped")
        shape = x.array.shape
        if sizes is not None:
            out = [int(v) for v in sizes.array]
            factors = [o / i for o, i in zip(out, shape)]
        else:
            factors = [float(v) for v in scales.array]
            out = [int(np.floor(i * f)) for i, f in zip(shape, factors)]
        if out[:2] != list(shape[:2]):
            raise MappingError(f"Resize {node.name} over the batch or channel axes is not mapped")
        xt = torch.from_numpy(np.ascontiguousarray(x.array))
        if mode == "linear" and transform in ("half_pixel", "pytorch_half_pixel", "align_corners"):
            y = F.interpolate(xt, size=out[2:], mode="bilinear", align_corners=transform == "align_corners")
            engine_mode = "linear_grid"
        elif mode == "nearest" and transform == "asymmetric" and nearest == "floor":
            y = F.interpolate(xt, size=out[2:], mode="nearest")
            engine_mode = "nearest"
        else:
            raise MappingError(f"Resize {node.name} of mode {mode} with {transform} is not mapped")
        y = y.numpy()
        if sizes is None and any(abs(f * i - o) > 1e-6 * o for f, i, o in zip(factors, shape, out)):
            # interpolate reads the sizes; the scales must give them exactly for the two to agree.
            raise MappingError(f"Resize {node.name} by scales that do not give whole lengths is not mapped")
        if folded:
            return self.const(y)
        data = [("mode", engine_mode), ("shape_calculation_mode", "sizes" if sizes is not None else "scales"),
                ("coordinate_transformation_mode", self.RESIZE_TRANSFORMS[transform]),
                ("nearest_mode", nearest), ("antialias", "false"), ("pads_begin", "0,0,0,0"),
                ("pads_end", "0,0,0,0"), ("cube_coeff", str(float(attrs.get("cubic_coeff_a", -0.75))))]
        operands = [x, self.const(np.array(out, dtype=np.int64)), self.const(np.array(factors, dtype=np.float32))]
        return Value(y, False, self.emit(node, "", "resize", "opset11", data, operands, y)[0])

    def op_Gather(self, node, inputs, attrs, folded):
        x, indices = inputs
        axis = _normalised_axis(int(attrs.get("axis", 0)), x.array.ndim)
        idx = indices.array.astype(np.int64)
        y = np.take(x.array, np.where(idx < 0, idx + x.array.shape[axis], idx), axis=axis)
        if folded:
            return self.const(y)
        index_value = indices if not indices.const else self.const(idx)
        axis_value = self.const(np.array(axis, dtype=np.int64))
        return Value(y, False, self.emit(node, "", "gather", "opset8", [("batch_dims", "0")],
                                         [x, index_value, axis_value], y)[0])

    def op_Softmax(self, node, inputs, attrs, folded):
        return self._along_axis(node, inputs, attrs, folded, torch.softmax, "softmax", "opset8")

    def op_GatherElements(self, node, inputs, attrs, folded):
        x, indices = inputs
        axis = _normalised_axis(int(attrs.get("axis", 0)), x.array.ndim)
        idx = indices.array.astype(np.int64)
        y = np.take_along_axis(x.array, np.where(idx < 0, idx + x.array.shape[axis], idx), axis=axis)
        if folded:
            return self.const(y)
        return Value(y, False, self.emit(node, "", "gather_elements", "opset6", [("axis", str(axis))],
                                         [x, indices], y)[0])

    def op_GatherND(self, node, inputs, attrs, folded):
        x, indices = inputs
        batch_dims = int(attrs.get("batch_dims", 0))
        if batch_dims:
            raise MappingError(f"GatherND {node.name} with batch_dims {batch_dims} is not mapped")
        idx = indices.array.astype(np.int64)
        depth = idx.shape[-1]
        flat = idx.reshape(-1, depth)
        flat = np.where(flat < 0, flat + np.array(x.array.shape[:depth]), flat)
        y = x.array[tuple(flat.T)].reshape(idx.shape[:-1] + x.array.shape[depth:])
        if folded:
            return self.const(y)
        return Value(y, False, self.emit(node, "", "gather_nd", "opset8", [("batch_dims", "0")], [x, indices], y)[0])

    def op_NonZero(self, node, inputs, attrs, folded):
        x = inputs[0]
        y = np.array(np.nonzero(x.array), dtype=np.int64).reshape(x.array.ndim, -1)
        if folded:
            return self.const(y)
        return Value(y, False, self.emit(node, "", "non_zero", "opset3", [("output_type", "i64")], [x], y)[0],
                     dynamic=True)

    def op_TopK(self, node, inputs, attrs, folded):
        x, k = inputs
        axis = _normalised_axis(int(attrs.get("axis", -1)), x.array.ndim)
        largest, ordered = bool(attrs.get("largest", 1)), bool(attrs.get("sorted", 1))
        count = int(k.array.reshape(-1)[0])
        # Ties go to the lower index, as ONNX has it: a stable sort.
        keys = -x.array if largest else x.array
        order = np.take(np.argsort(keys, axis=axis, kind="stable"), np.arange(count), axis=axis)
        if not ordered:
            order = np.sort(order, axis=axis)
        values = np.take_along_axis(x.array, order, axis=axis)
        if folded:
            return [self.const(values), self.const(order)]
        if k.const:
            count_value = self.const(np.array(count, dtype=np.int64))
        else:
            # The count as a scalar, computed when the model runs.
            count_value = self.emit(node, "/count", "squeeze", "opset1", [],
                                    [k, self.const(np.array([0], dtype=np.int64))], np.array(count, np.int64))[0]
        data = [("axis", str(axis)), ("mode", "max" if largest else "min"), ("sort", "value" if ordered else "index"),
                ("index_element_type", "i64"), ("stable", "true")]
        ports = self.emit(node, "", "topk", "opset11", data, [x, count_value], [values, order])
        return [Value(values, False, ports[0], dynamic=not k.const), Value(order, False, ports[1], dynamic=not k.const)]

    def _arg_extreme(self, node, inputs, attrs, folded, largest):
        """ArgMax and ArgMin: the index of a top-k of one, ties to the lower index (a stable
        selection) where select_last_index is 0, the axis squeezed out unless keepdims."""
        x = inputs[0]
        axis = _normalised_axis(int(attrs.get("axis", 0)), x.array.ndim)
        keep = bool(attrs.get("keepdims", 1))
        if attrs.get("select_last_index", 0):
            raise MappingError(f"{node.op_type} {node.name} with select_last_index is not mapped")
        index = (np.argmax if largest else np.argmin)(x.array, axis=axis)
        kept = np.expand_dims(index, axis).astype(np.int64)
        y = kept if keep else index.astype(np.int64)
        if folded:
            return self.const(y)
        values = np.take_along_axis(x.array, kept, axis=axis)
        data = [("axis", str(axis)), ("mode", "max" if largest else "min"), ("sort", "index"),
                ("index_element_type", "i64"), ("stable", "true")]
        ports = self.emit(node, "/top", "topk", "opset11", data, [x, self.const(np.array(1, dtype=np.int64))],
                          [values, kept])
        if keep:
            return Value(kept, False, ports[1])
        squeezed = self.emit(node, "", "squeeze", "opset1", [],
                             [Value(kept, False, ports[1]), self.const(np.array([axis], dtype=np.int64))], y)[0]
        return Value(y, False, squeezed)

    def op_ArgMax(self, node, inputs, attrs, folded):
        return self._arg_extreme(node, inputs, attrs, folded, True)

    def op_ArgMin(self, node, inputs, attrs, folded):
        return self._arg_extreme(node, inputs, attrs, folded, False)

    def op_If(self, node, inputs, attrs, folded):
        """Both branches are graphs of their own; the one the condition takes on the reference input
        is mapped in the If's place. A condition that depends on the input (torchvision's suppression
        tests whether any box is left, say) is taken as the reference input takes it: the mapped
        model answers only for inputs that go the same way."""
        condition = bool(np.asarray(inputs[0].array).reshape(-1)[0])
        branch = attrs["then_branch" if condition else "else_branch"]
        self.run_nodes(branch.node)
        return [self.values[o.name] for o in branch.output]

    def op_RoiAlign(self, node, inputs, attrs, folded):
        """Average pooling of bilinear samples over each region (op set 10 and 16); the engine's
        roi_align of op set 9, whose "asymmetric" coordinates are op set 10's and op set 16's
        "output_half_pixel", "half_pixel" shifting the regions by half a pixel."""
        import torchvision

        x, rois, batch = inputs
        mode = _text(attrs, "mode", "avg")
        transform = _text(attrs, "coordinate_transformation_mode",
                          "half_pixel" if self.opset >= 16 else "output_half_pixel")
        if mode != "avg":
            raise MappingError(f"RoiAlign {node.name} of mode {mode} is not mapped")
        height, width = int(attrs.get("output_height", 1)), int(attrs.get("output_width", 1))
        ratio, scale = int(attrs.get("sampling_ratio", 0)), float(attrs.get("spatial_scale", 1.0))
        boxes = np.concatenate([batch.array.reshape(-1, 1).astype(np.float32), rois.array.astype(np.float32)], axis=1)
        y = torchvision.ops.roi_align(torch.from_numpy(np.ascontiguousarray(x.array)), torch.from_numpy(boxes),
                                      (height, width), scale, ratio, transform == "half_pixel").numpy()
        if folded:
            return self.const(y)
        data = [("pooled_h", str(height)), ("pooled_w", str(width)), ("sampling_ratio", str(ratio)),
                ("spatial_scale", _number_text(scale)), ("mode", "avg"),
                ("aligned_mode", "half_pixel" if transform == "half_pixel" else "asymmetric")]
        return Value(y, False, self.emit(node, "", "roi_align", "opset9", data, [x, rois, batch], y)[0],
                     dynamic=rois.dynamic)

    def op_NonMaxSuppression(self, node, inputs, attrs, folded):
        import torchvision

        boxes, scores = inputs[0], inputs[1]
        scalar = lambda k, default, dtype: (np.array(np.asarray(inputs[k].array).reshape(-1)[0], dtype=dtype)
                                            if len(inputs) > k and inputs[k] is not None else np.array(default, dtype))
        for k in range(2, len(inputs)):
            if inputs[k] is not None and not inputs[k].const:
                raise MappingError(f"NonMaxSuppression {node.name} with input-dependent limits is not mapped")
        most, iou, least = scalar(2, 0, np.int64), scalar(3, 0.0, np.float32), scalar(4, -np.inf, np.float32)
        center = bool(attrs.get("center_point_box", 0))
        selected = []
        for b in range(boxes.array.shape[0]):
            corners = torch.from_numpy(np.ascontiguousarray(boxes.array[b]))
            if center:
                centre, size = corners[:, :2], corners[:, 2:]
                corners = torch.cat([centre - size / 2, centre + size / 2], dim=1)
            else:
                # ONNX lets either corner come first; torchvision takes the lower one first.
                corners = torch.cat([torch.minimum(corners[:, :2], corners[:, 2:]),
                                     torch.maximum(corners[:, :2], corners[:, 2:])], dim=1)
            for c in range(scores.array.shape[1]):
                s = torch.from_numpy(np.ascontiguousarray(scores.array[b, c]))
                candidates = torch.nonzero(s > float(least)).reshape(-1)
                kept = candidates[torchvision.ops.nms(corners[candidates], s[candidates], float(iou))]
                selected += [(b, c, int(i)) for i in kept[:int(most)]]
        y = np.array(selected, dtype=np.int64).reshape(-1, 3)
        if folded:
            return self.const(y)
        limits = [self.const(most), self.const(iou), self.const(least), self.const(np.array(0.0, np.float32))]
        data = [("box_encoding", "center" if center else "corner"), ("sort_result_descending", "false"),
                ("output_type", "i64")]
        ports = self.emit(node, "", "non_max_suppression", "opset9", data, [boxes, scores] + limits,
                          [y, np.zeros((len(selected), 3), np.float32), np.array([len(selected)], np.int64)])
        return Value(y, False, ports[0], dynamic=True)


def convert(onnx_path, input_array, xml_path, bin_path, model_name, hsigmoid=True):
    """Writes the XML description and weights of the ONNX model; returns the interpreted output
    and the number of layers of each type. hsigmoid: as Converter takes it."""
    model = onnx.load(onnx_path)
    converter = Converter(model, input_array, hsigmoid)
    converter.xml.name = model_name
    output = converter.run()
    with open(xml_path, "w") as f:
        f.write(converter.xml.description())
    with open(bin_path, "wb") as f:
        f.write(bytes(converter.xml.weights))
    return output, converter.xml.counts()
