"""What an import returns: the islands, the nodes left to the host, the order to run them in, and
the report of how much was placed."""

from dataclasses import dataclass, field


@dataclass
class Report:
    """Nodes and floating-point operations placed on islands against the whole model. `nodes` is
    every node of the model; `folded` those computed at import (constants, shapes of static
    tensors), which cost nothing at run time and count in neither FLOPs figure."""

    nodes: int
    placed_nodes: int
    folded_nodes: int
    host_nodes: int
    flops: int
    placed_flops: int
    islands: int
    host_ops: dict = field(default_factory=dict)  # op type -> count of nodes left to the host
    # Products of two computed tensors placed as a plain gemm, not inside a flash_attention:
    # attention that was not recognised as such is among them.
    unfused_product_flops: int = 0

    @property
    def placed_fraction(self):
        return self.placed_flops / self.flops if self.flops else 0.0

    @property
    def fused_fraction(self):
        """The placed share with products of computed tensors counted only inside flash_attention."""
        return (self.placed_flops - self.unfused_product_flops) / self.flops if self.flops else 0.0

    def __str__(self):
        share = f"{100.0 * self.placed_fraction:.1f} %" if self.flops else "n/a"
        host = ", ".join(f"{op} {n}" for op, n in sorted(self.host_ops.items())) or "none"
        return (
            f"islands: {self.islands}\n"
            f"nodes: {self.placed_nodes} of {self.nodes} placed, {self.host_nodes} on the host, "
            f"{self.folded_nodes} folded at import\n"
            f"FLOPs: {self.placed_flops} of {self.flops} placed ({share}), "
            f"{self.unfused_product_flops} of them products of computed tensors outside flash_attention\n"
            f"host nodes by type: {host}"
        )


@dataclass
class ImportResult:
    islands: list  # Island
    host_nodes: list  # onnx NodeProto, in run order
    report: Report
    steps: list  # ("island", i) | ("host", position), the run order
    model: object  # the loaded model (_load.Model): constants, tensor types, live nodes
    derived: dict = field(default_factory=dict)  # parameter folded at import -> its source tensor

    def parameter_value(self, name):
        """The value of a parameter of an island (an initializer, a Constant or a folded one)."""
        return self.model.constants[name]
