from collections.abc import Mapping, Sequence
from enum import Enum
from typing import ClassVar, Optional, Union

from . import Error
from .graph import ComputeGraph, GraphInputKind, OperationId, ValueId

Shape = tuple[int, ...]

class Precision:
    class F8F143:
        def __init__(self, scale: int = 0) -> None: ...
        scale: int
    class F16:
        def __init__(self) -> None: ...
    class F32:
        def __init__(self) -> None: ...
    @staticmethod
    def bytes(precision: AnyPrecision) -> int: ...

AnyPrecision = Union[Precision.F8F143, Precision.F16, Precision.F32]

class AccumulationPrecision(Enum):
    F16 = ...
    F32 = ...

class Sharding(Enum):
    Replicated = ...
    Rows = ...
    Columns = ...
    Heads = ...

class AmpOrder:
    class Left:
        def __init__(self, inner: int = 0) -> None: ...
        inner: int
    class Right:
        def __init__(self, inner: int = 0, columns: int = 0) -> None: ...
        inner: int
        columns: int
    class Output:
        def __init__(self, columns: int = 0) -> None: ...
        columns: int

class ElementOrder:
    class RowMajor:
        def __init__(self) -> None: ...

AnyOrder = Union[ElementOrder.RowMajor, AmpOrder.Left, AmpOrder.Right, AmpOrder.Output]

class Storage:
    class Contiguous:
        def __init__(self) -> None: ...
    class Interleaved:
        def __init__(self, grain_bytes: int = 0) -> None: ...
        grain_bytes: int

AnyStorage = Union[Storage.Contiguous, Storage.Interleaved]

class Layout:
    def __init__(self, order: AnyOrder, sharding: Sharding, tile_count: int, storage: AnyStorage, alignment: int) -> None: ...
    order: AnyOrder
    sharding: Sharding
    tile_count: int
    storage: AnyStorage
    alignment: int

class TensorFormat:
    def __init__(self, precision: AnyPrecision, layout: Layout) -> None: ...
    precision: AnyPrecision
    layout: Layout

class TensorType:
    def __init__(self, shape: Sequence[int], format: TensorFormat) -> None: ...
    shape: Shape
    format: TensorFormat

def row_major(sharding: Sharding, tile_count: int) -> Layout: ...
def amp_left(inner: int, tile_count: int) -> Layout: ...
def amp_right(inner: int, tile_count: int) -> Layout: ...
def amp_output(tile_count: int) -> Layout: ...

class MidValueId:
    def __init__(self, index: int) -> None: ...
    @property
    def index(self) -> int: ...
    def __lt__(self, other: MidValueId) -> bool: ...
    def __le__(self, other: MidValueId) -> bool: ...
    def __hash__(self) -> int: ...

class MidValue:
    id: MidValueId
    tensor_type: TensorType
    origin: ValueId

class MidInput:
    name: str
    kind: GraphInputKind
    value: MidValueId

class MidKernel:
    class Gemm:
        def __init__(self, multiply: AnyPrecision, accumulate: AccumulationPrecision) -> None: ...
        multiply: AnyPrecision
        accumulate: AccumulationPrecision
    class Gelu:
        def __init__(self) -> None: ...
    class Add:
        def __init__(self) -> None: ...
    class FlashAttention:
        def __init__(self, accumulate: AccumulationPrecision) -> None: ...
        accumulate: AccumulationPrecision

AnyKernel = Union[MidKernel.Gemm, MidKernel.Gelu, MidKernel.Add, MidKernel.FlashAttention]

class MidRegion:
    arguments: tuple[MidValueId, ...]
    operations: tuple[MidOperation, ...]
    yields: tuple[MidValueId, ...]
    estimated_cost: int

class MidRepeat:
    count: int
    carried_inputs: int
    invariant_inputs: int
    iterated_inputs: tuple[tuple[MidValueId, ...], ...]
    body: MidRegion

class MidOperationKind:
    class CastPrecision:
        def __init__(self, from_: AnyPrecision, to: AnyPrecision) -> None: ...
        from_: AnyPrecision
        to: AnyPrecision
    class Rearrange:
        def __init__(self, from_: Layout, to: Layout) -> None: ...
        from_: Layout
        to: Layout
    Repeat: ClassVar[type[MidRepeat]]

AnyMidKind = Union[AnyKernel, MidOperationKind.CastPrecision, MidOperationKind.Rearrange, MidRepeat]

class MidOperation:
    source: Optional[OperationId]
    inputs: tuple[MidValueId, ...]
    results: tuple[MidValueId, ...]
    kind: AnyMidKind
    estimated_cost: int

class MidGraph:
    inputs: tuple[MidInput, ...]
    values: tuple[MidValue, ...]
    operations: tuple[MidOperation, ...]
    outputs: tuple[MidValueId, ...]
    estimated_cost: int
    def _repr_svg_(self) -> Optional[str]: ...

class LoweringConfig:
    def __init__(
        self,
        tile_count: int,
        inputs: Mapping[ValueId, TensorFormat] = ...,
        gemm_precisions: Optional[Sequence[AnyPrecision]] = None,
    ) -> None: ...
    @property
    def tile_count(self) -> int: ...
    @property
    def inputs(self) -> dict[ValueId, TensorFormat]: ...
    @property
    def gemm_precisions(self) -> tuple[AnyPrecision, ...]: ...
    def with_input(self, value: ValueId, format: TensorFormat) -> LoweringConfig: ...

class CostModel:
    """Subclass it and define the three methods to price plans from Python."""

    def __init__(self) -> None: ...
    def kernel_cost(self, kernel: AnyKernel, inputs: Sequence[TensorType], output: TensorType) -> int: ...
    def cast_cost(self, shape: Sequence[int], from_: AnyPrecision, to: AnyPrecision) -> int: ...
    def rearrange_cost(self, shape: Sequence[int], precision: AnyPrecision, from_: Layout, to: Layout) -> int: ...

class ToyCostModel(CostModel): ...

class LoweringError(Error):
    """kind is one of EmptyTileGroup, MissingInputType (value), MissingShape (value),
    NoCandidate (operation), UnknownValue (value), MalformedOperation (operation), TooManyValues,
    LoopTooDeep (operation)."""

    value: ValueId
    operation: OperationId

def conversion_cost(from_: TensorType, to: TensorFormat, model: CostModel) -> int: ...
def lower(graph: ComputeGraph, config: LoweringConfig, model: CostModel) -> MidGraph: ...
def print(value: Union[MidGraph, TensorFormat]) -> str: ...
def parse(text: str) -> MidGraph: ...
def parse_format(text: str) -> TensorFormat: ...
def to_dot(graph: MidGraph) -> str: ...

class DecisionReason(Enum):
    Cheapest = ...
    TieBrokenByOrder = ...

class PricedPlan:
    kernel: AnyKernel
    inputs: tuple[TensorFormat, ...]
    output: TensorFormat
    kernel_cost: int
    conversion_costs: tuple[int, ...]
    total: int

class PlanDecision:
    operation: OperationId
    candidates: tuple[PricedPlan, ...]
    chosen: int
    reason: DecisionReason

def lower_explained(
    graph: ComputeGraph, config: LoweringConfig, model: CostModel
) -> tuple[MidGraph, tuple[PlanDecision, ...]]: ...
def explain(decisions: Sequence[PlanDecision]) -> str: ...

class OptimizeReport:
    conversions_reused: int
    conversions_hoisted: int
    operations_removed: int
    loop_inputs_removed: int
    rounds: int
    cost_before: int
    cost_after: int

def optimize(graph: MidGraph, model: CostModel) -> MidGraph: ...
def optimize_explained(graph: MidGraph, model: CostModel) -> tuple[MidGraph, OptimizeReport]: ...
def verify(graph: MidGraph) -> Optional[str]: ...
