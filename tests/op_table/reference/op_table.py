"""The operation table's case library.

A rows file tests/op_table/reference/cases_<family>.py defines a function `cases()` that returns
an iterable of `Case`. Each case is one operation with its inputs and the outputs that an
independent reference (numpy, scipy, torch, OpenCV) computes for them:

    Case(name, op, version, inputs, outputs, attrs=None, rtol=None, atol=None, skip_outputs=(), note="",
         refused_on=None)

- name: unique case name, [a-z0-9_]+ (unique over every family).
- op: the type name as the operation sets register it ("add", "max_pool", ...).
- version: "opset1" .. "opset16", a set that registers the type.
- inputs: one entry per input of the operation, in order: an np.ndarray is a model input, fed at
  run time; Const(np.ndarray) is a constant node of the model.
- outputs: the expected np.ndarray of every output of the operation, in order. Element type, shape
  and values are checked.
- attrs: name -> int, float, bool, str (passed as is, element type names such as "f32") or a
  list/tuple of ints or floats, written as the model reader takes them (broadcasting is
  "broadcast_rule": "numpy" | "none" | "pdpd" with "broadcast_rule.axis").
- rtol/atol: tolerance of floating outputs; an element passes when |got - want| <= atol + rtol * |want|,
  NaN equals NaN and an infinity equals the infinity of the same sign. Default rtol 1e-5, atol 1e-6.
  Integer and boolean outputs always compare exactly.
- skip_outputs: indices of outputs not compared; the note says why.
- refused_on: device name -> a text. That device must refuse to compile the model with an error
  that holds the text (for example "ACC" sizes its graph arguments when it compiles, so an output
  without an upper bound is refused there); the note says why. The other devices run the case.

make_cases.py writes every case to OUTDIR/<family>/<case>/:

    model.xml, model.bin   the model: one graph-input layer per model input, a constant layer per
                           Const input, the operation's layer, one result layer per output; a
                           boolean model input is a u8 graph input converted to boolean before the
                           operation, and a boolean output is converted to u8 before its result
                           (the "ACC" device takes no boolean graph arguments)
    in_<k>.bin             model input k (k counts the model inputs only, in input order), raw
                           little-endian, row-major
    want_<k>.bin           expected output k, raw little-endian, row-major
    case.txt               the manifest the C++ runner reads, one record a line:
                             case <name>
                             op <type> <version>
                             input <k> <type> [<dims>] [carried <port type>]
                             output <k> <type> [<dims>] <rtol> <atol> [carried <port type>]
                             output <k> <type> [<dims>] skip [carried <port type>]
                             note <free text to the end of the line>
                             refused <device> <text to the end of the line>
                           <type> is the short element type name (f32, i64, boolean, ...) the
                           operation takes or gives, <dims> the lengths joined by commas inside
                           brackets ("[2,3]"; a scalar is "[]"). "carried u8" says the model's port
                           has the element type u8 instead (a boolean carried as its 0/1 bytes):
                           the runner feeds or reads the port as u8 and compares the bytes exactly.
                           Tolerances of integer and boolean outputs are written as 0 0.
"""

import re

import numpy as np

DEFAULT_RTOL = 1e-5
DEFAULT_ATOL = 1e-6

# numpy dtype -> the engine's short element type name.
ELEMENT_TYPES = {
    np.dtype(np.float16): "f16",
    np.dtype(np.float32): "f32",
    np.dtype(np.float64): "f64",
    np.dtype(np.int8): "i8",
    np.dtype(np.int16): "i16",
    np.dtype(np.int32): "i32",
    np.dtype(np.int64): "i64",
    np.dtype(np.uint8): "u8",
    np.dtype(np.uint16): "u16",
    np.dtype(np.uint32): "u32",
    np.dtype(np.uint64): "u64",
    np.dtype(np.bool_): "boolean",
}

_NAME = re.compile(r"[a-z0-9_]+\Z")
_VERSION = re.compile(r"opset([1-9]|1[0-6])\Z")


class CaseError(ValueError):
    """A case that cannot be written: the message names the case and what is wrong."""


def element_type(array):
    try:
        return ELEMENT_TYPES[array.dtype]
    except KeyError:
        raise CaseError(f"element type {array.dtype} has no engine counterpart") from None


def is_floating(array):
    return array.dtype.kind == "f"


def _as_array(value, what):
    # numpy scalars (np.float32(2.0)) are zero-dimensional arrays for the table's purposes.
    if isinstance(value, np.generic):
        value = np.asarray(value)
    if not isinstance(value, np.ndarray):
        raise CaseError(f"{what} is {type(value).__name__}, not an np.ndarray")
    element_type(value)
    # Written as raw little-endian row-major data; np.array keeps zero-dimensional arrays as they
    # are (np.ascontiguousarray would make them one-dimensional).
    return np.array(value, dtype=value.dtype.newbyteorder("<"), order="C", copy=True)


class Const:
    """A constant input of the operation: a constant node in the model."""

    def __init__(self, value):
        self.value = _as_array(value, "the constant")

    def __repr__(self):
        return f"Const({self.value!r})"


def _check_attribute(case_name, key, value):
    if not isinstance(key, str) or not key:
        raise CaseError(f"case {case_name}: attribute name {key!r} is not a text")
    if isinstance(value, (bool, int, float, str)):
        return
    if isinstance(value, (list, tuple)):
        for item in value:
            if isinstance(item, bool) or not isinstance(item, (int, float)):
                raise CaseError(f"case {case_name}: attribute {key} holds {item!r}; lists hold ints or floats")
        return
    raise CaseError(f"case {case_name}: attribute {key} has the unsupported value {value!r}")


def attribute_text(value):
    """The text of an attribute value as the model reader parses it."""
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        # repr is the shortest text that reads back as the same double.
        return repr(value)
    if isinstance(value, str):
        return value
    return ", ".join(attribute_text(item) for item in value)


class Case:
    def __init__(self, name, op, version, inputs, outputs, attrs=None, rtol=None, atol=None,
                 skip_outputs=(), note="", refused_on=None):
        if not isinstance(name, str) or not _NAME.match(name):
            raise CaseError(f"case name {name!r} is not [a-z0-9_]+")
        if not isinstance(op, str) or not op:
            raise CaseError(f"case {name}: the operation type {op!r} is not a text")
        if not isinstance(version, str) or not _VERSION.match(version):
            raise CaseError(f"case {name}: version {version!r} is not opset1 .. opset16")
        self.name = name
        self.op = op
        self.version = version
        self.inputs = []
        for k, entry in enumerate(inputs):
            if isinstance(entry, Const):
                self.inputs.append(entry)
            else:
                try:
                    self.inputs.append(_as_array(entry, f"input {k}"))
                except CaseError as e:
                    raise CaseError(f"case {name}: {e}") from None
        self.outputs = []
        for k, entry in enumerate(outputs):
            try:
                self.outputs.append(_as_array(entry, f"output {k}"))
            except CaseError as e:
                raise CaseError(f"case {name}: {e}") from None
        if not self.outputs:
            raise CaseError(f"case {name}: no expected output")
        self.attrs = dict(attrs or {})
        for key, value in self.attrs.items():
            _check_attribute(name, key, value)
        self.rtol = DEFAULT_RTOL if rtol is None else float(rtol)
        self.atol = DEFAULT_ATOL if atol is None else float(atol)
        if self.rtol < 0 or self.atol < 0:
            raise CaseError(f"case {name}: negative tolerance")
        self.skip_outputs = tuple(skip_outputs)
        for index in self.skip_outputs:
            if isinstance(index, bool) or not isinstance(index, int) or not 0 <= index < len(self.outputs):
                raise CaseError(f"case {name}: skip_outputs names {index!r}, not an output index")
        if len(set(self.skip_outputs)) == len(self.outputs):
            raise CaseError(f"case {name}: every output is skipped, nothing is checked")
        if "\n" in note:
            raise CaseError(f"case {name}: the note spans lines")
        self.note = note
        self.refused_on = dict(refused_on or {})
        for device, text in self.refused_on.items():
            if device not in ("ACC", "GFX") or not isinstance(text, str) or not text.strip() or "\n" in text:
                raise CaseError(f"case {name}: refused_on needs a device (ACC, GFX) and a one-line text")
        if self.refused_on and not note:
            raise CaseError(f"case {name}: a refusal needs a note that says why")

    def model_inputs(self):
        return [entry for entry in self.inputs if not isinstance(entry, Const)]

    def __repr__(self):
        return f"Case({self.name!r}, {self.op!r}, {self.version!r})"
