#!/usr/bin/env python3
"""Writes the seeds of tfjs_reader_fuzzer: tiny detection graphs in the
TensorFlow.js graph-model form, each as its JSON, a NUL byte and its weights.

  python3 cameo_card/fuzz/make_tfjs_seeds.py cameo_card/fuzz/corpus/tfjs_reader_fuzzer
"""
import json
import struct
import sys
from pathlib import Path

VALID, SAME, NHWC = "VkFMSUQ=", "U0FNRQ==", "TkhXQw=="


class Model:
    def __init__(self):
        self.nodes, self.weights, self.data, self.outputs = [], [], b"", {}

    def const(self, name, shape, values, dtype="int32", stored=None, **quant):
        count = 1
        for d in shape:
            count *= d
        assert len(values) == count, name
        entry = {"name": name, "shape": shape, "dtype": dtype}
        if dtype == "int32":
            self.data += struct.pack("<%di" % count, *values)
        elif stored is None:
            self.data += struct.pack("<%df" % count, *values)
        elif stored == "float16":
            entry["quantization"] = {"dtype": "float16"}
            self.data += struct.pack("<%de" % count, *values)
        else:  # uint8 / uint16: value = q * scale + min
            scale, minimum = quant["scale"], quant["min"]
            entry["quantization"] = {"dtype": stored, "scale": scale, "min": minimum}
            q = [round((v - minimum) / scale) for v in values]
            self.data += struct.pack("<%d%s" % (count, "B" if stored == "uint8" else "H"), *q)
        self.weights.append(entry)
        self.nodes.append({"name": name, "op": "Const"})
        return name

    def node(self, name, op, inputs, **attr):
        n = {"name": name, "op": op, "input": inputs}
        if attr:
            n["attr"] = attr
        self.nodes.append(n)
        return name

    def head(self, name, data, splits, logistic_first=True):
        """Channel split of an NCHW head, each part re-laid per cell."""
        sizes = self.const(name + "/sizes", [len(splits)], splits)
        axis = self.const(name + "/axis", [1], [1])
        split = self.node(name + "/split", "SplitV", [data, sizes, axis], num_split={"i": str(len(splits))})
        perm = self.const(name + "/perm", [3], [0, 2, 1])
        for i, channels in enumerate(splits):
            part = split + ":%d" % i
            if i == 0 and logistic_first:
                part = self.node(name + "/sigmoid", "Sigmoid", [part])
            shape = self.const(name + "/shape%d" % i, [3], [1, channels, -1])
            reshaped = self.node(name + "/reshape%d" % i, "Reshape", [part, shape])
            moved = self.node(name + "/rows%d" % i, "Transpose", [reshaped, perm])
            out = self.node(name + "/out%d" % i, "Identity", [moved])
            self.outputs[out + ":0"] = {"name": out + ":0"}

    def placeholder(self, name, dims):
        self.nodes.append({"name": name, "op": "Placeholder",
                           "attr": {"shape": {"shape": {"dim": [{"size": str(d)} for d in dims]}}}})
        return name

    def bytes(self):
        doc = {"format": "graph-model",
               "signature": {"outputs": self.outputs},
               "modelTopology": {"node": self.nodes},
               "weightsManifest": [{"paths": ["w.bin"], "weights": self.weights}]}
        return json.dumps(doc, separators=(",", ":")).encode() + b"\0" + self.data


def smallest():
    """The input image itself is the one head: no operation but the re-layout."""
    m = Model()
    x = m.placeholder("x", [1, 3, 4, 4])
    m.head("h", x, [1, 2])
    return m.bytes()


def layers():
    """Every supported operation once, two heads of different grids."""
    m = Model()
    x = m.placeholder("x", [1, 3, 8, 8])
    pads = m.const("pads", [4, 2], [0, 0, 0, 0, 1, 1, 1, 1])
    padded = m.node("pad", "Pad", [x, pads])
    to_nhwc = m.const("to_nhwc", [4], [0, 2, 3, 1])
    nhwc = m.node("nhwc", "Transpose", [padded, to_nhwc])
    f1 = m.const("f1", [3, 3, 3, 4], [((i * 7) % 11 - 5) / 8 for i in range(108)], "float32", "float16")
    conv1 = m.node("conv1", "Conv2D", [nhwc, f1], padding={"s": VALID}, data_format={"s": NHWC},
                   strides={"list": {"i": ["1", "2", "2", "1"]}}, dilations={"list": {"i": ["1", "1", "1", "1"]}})
    b1 = m.const("b1", [4], [-0.5, 0.0, 0.25, 0.5], "float32", "uint8", scale=0.25, min=-0.5)
    biased = m.node("bias1", "Add", [conv1, b1])
    h1 = m.node("act1", "LeakyRelu", [biased], alpha={"f": 0.1})
    pool_pads = m.const("pool_pads", [4, 2], [0, 0, 0, 1, 0, 1, 0, 0])
    fill = m.const("fill", [], [float("-inf")], "float32")
    pool_in = m.node("pool_pad", "PadV2", [h1, pool_pads, fill])
    h2 = m.node("pool", "MaxPool", [pool_in], padding={"s": VALID}, data_format={"s": NHWC},
                ksize={"list": {"i": ["1", "2", "2", "1"]}}, strides={"list": {"i": ["1", "2", "2", "1"]}})
    size = m.const("size", [2], [4, 4])
    up = m.node("up", "ResizeBilinear", [h2, size], half_pixel_centers={"b": True})
    axis = m.const("concat_axis", [], [-1])
    joined = m.node("join", "ConcatV2", [h1, up, axis])
    f2 = m.const("f2", [1, 1, 8, 3], [(i % 5 - 2) / 4 for i in range(24)], "float32", "uint16", scale=0.25, min=-0.5)
    f3 = m.const("f3", [1, 1, 4, 3], [(i % 3 - 1) / 2 for i in range(12)], "float32")
    a = m.node("head1_a", "Conv2D", [joined, f2], padding={"s": SAME}, strides={"list": {"i": ["1", "1", "1", "1"]}})
    b = m.node("head1_b", "Conv2D", [h1, f3], padding={"s": SAME}, strides={"list": {"i": ["1", "1", "1", "1"]}})
    head1 = m.node("head1", "AddV2", [a, b])
    f4 = m.const("f4", [1, 1, 4, 3], [(i % 4 - 1) / 3 for i in range(12)], "float32")
    head2 = m.node("head2", "Conv2D", [h2, f4], padding={"s": VALID}, strides={"list": {"i": ["1", "1", "1", "1"]}})
    to_nchw = m.const("to_nchw", [4], [0, 3, 1, 2])
    m.head("out1", m.node("head1_nchw", "Transpose", [head1, to_nchw]), [1, 2])
    m.head("out2", m.node("head2_nchw", "Transpose", [head2, to_nchw]), [1, 2])
    # Shape arithmetic folded by the reader: [1,2,0] + SparseToDense([2] -> -1).
    base = m.const("shape_base", [3], [1, 2, 0])
    where = m.const("where", [1, 1], [2])
    rank = m.const("rank", [1], [3])
    minus_one = m.const("minus_one", [1], [-1])
    zero = m.const("zero", [], [0])
    holes = m.node("holes", "SparseToDense", [where, rank, minus_one, zero])
    computed = m.node("computed_shape", "AddV2", [base, holes])
    for n in m.nodes:
        if n["name"] == "out2/reshape1":
            n["input"][1] = computed
    return m.bytes()


if __name__ == "__main__":
    folder = Path(sys.argv[1])
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "smallest.model").write_bytes(smallest())
    (folder / "every_operation.model").write_bytes(layers())
