"""Regenerates the PyTorch-exported fixtures beside this file (needs Debian's python3-torch; the
tests need only the files it writes):

    /usr/bin/python3 python/tests/onnx_models/make_models.py

Each model is exported with torch.onnx.export at opset 14 at two sizes, with dropout 0 and in eval
mode, and saved as NAME.onnx with NAME.npz holding the input `x` and torch's output `y`.
"""

import os

import numpy as np
import torch

HERE = os.path.dirname(os.path.abspath(__file__))


class SelfAttention(torch.nn.Module):
    """torch.nn.MultiheadAttention on one sequence, the attention weights not asked for."""

    def __init__(self, width, heads):
        super().__init__()
        self.attention = torch.nn.MultiheadAttention(width, heads, batch_first=True)

    def forward(self, x):
        return self.attention(x, x, x, need_weights=False)[0]


class Gpt2Block(torch.nn.Module):
    """A GPT-2-style decoder block from torch.nn modules: pre-norm causal self-attention and a GELU
    MLP, each with its residual."""

    def __init__(self, width, heads, sequence):
        super().__init__()
        self.ln_1 = torch.nn.LayerNorm(width)
        self.attention = torch.nn.MultiheadAttention(width, heads, batch_first=True)
        self.ln_2 = torch.nn.LayerNorm(width)
        self.mlp = torch.nn.Sequential(
            torch.nn.Linear(width, 4 * width), torch.nn.GELU(), torch.nn.Linear(4 * width, width))
        self.register_buffer("mask", torch.triu(torch.full((sequence, sequence), float("-inf")), diagonal=1))

    def forward(self, x):
        h = self.ln_1(x)
        x = x + self.attention(h, h, h, attn_mask=self.mask, need_weights=False)[0]
        return x + self.mlp(self.ln_2(x))


def models():
    # (name, module, input shape [batch, sequence, width])
    yield "encoder_32x2", torch.nn.TransformerEncoderLayer(32, 2, 64, dropout=0.0, activation="gelu",
                                                            batch_first=True), (2, 5, 32)
    yield "encoder_64x4", torch.nn.TransformerEncoderLayer(64, 4, 128, dropout=0.0, activation="gelu",
                                                            batch_first=True), (2, 8, 64)
    yield "attention_32x4", SelfAttention(32, 4), (2, 6, 32)
    yield "attention_48x3", SelfAttention(48, 3), (1, 7, 48)
    yield "gpt2_block_32x2", Gpt2Block(32, 2, 6), (2, 6, 32)
    yield "gpt2_block_64x4", Gpt2Block(64, 4, 8), (1, 8, 64)


def main():
    torch.manual_seed(33)
    for name, module, shape in models():
        module.eval()
        x = torch.randn(*shape)
        with torch.no_grad():
            y = module(x)
        path = os.path.join(HERE, f"{name}.onnx")
        torch.onnx.export(module, (x,), path, opset_version=14, input_names=["x"], output_names=["y"])
        np.savez(os.path.join(HERE, f"{name}.npz"), x=x.numpy(), y=y.numpy())
        print(f"{name}: {os.path.getsize(path)} bytes")


if __name__ == "__main__":
    main()
