"""Cost models written in Python, called by the C++ lowering."""

import pytest

from conftest import on_threads
from vorn import mid

class AvoidF16(mid.CostModel):
    """The toy model, except that an F16 matrix product is very dear; records its calls."""

    def __init__(self):
        super().__init__()
        self.toy = mid.ToyCostModel()
        self.calls = []

    def kernel_cost(self, kernel, inputs, output):
        self.calls.append(("kernel", str(kernel), tuple(t.shape for t in inputs), output.shape))
        if isinstance(kernel, mid.MidKernel.Gemm) and kernel.multiply == mid.Precision.F16():
            return 10**9
        return self.toy.kernel_cost(kernel, inputs, output)

    def cast_cost(self, shape, from_, to):
        self.calls.append(("cast", shape, str(from_), str(to)))
        return self.toy.cast_cost(shape, from_, to)

    def rearrange_cost(self, shape, precision, from_, to):
        self.calls.append(("rearrange", shape, str(precision), str(from_), str(to)))
        return self.toy.rearrange_cost(shape, precision, from_, to)


def kernel_of(lowered):
    return next(op.kind for op in lowered.operations if isinstance(op.kind, mid.MidKernel.Gemm))


def test_a_python_model_changes_the_plan_lowering_takes(product):
    g, config = product
    assert str(kernel_of(mid.lower(g, config, mid.ToyCostModel()))) == "Gemm { multiply: F16, accumulate: F32 }"

    model = AvoidF16()
    lowered = mid.lower(g, config, model)

    assert str(kernel_of(lowered)) == "Gemm { multiply: F32, accumulate: F32 }"
    # Both plans were priced, with the operand shapes the graph inferred.
    priced = [call for call in model.calls if call[0] == "kernel"]
    assert priced == [
        ("kernel", "Gemm { multiply: F16, accumulate: F32 }", ((32, 64), (64, 16)), (32, 16)),
        ("kernel", "Gemm { multiply: F32, accumulate: F32 }", ((32, 64), (64, 16)), (32, 16)),
    ]
    assert ("cast", (32, 64), "F16", "F32") in model.calls


def test_a_python_model_equal_to_the_toy_one_gives_the_same_lowering(product):
    g, config = product

    class Delegating(AvoidF16):
        def kernel_cost(self, kernel, inputs, output):
            return self.toy.kernel_cost(kernel, inputs, output)

    assert mid.lower(g, config, Delegating()) == mid.lower(g, config, mid.ToyCostModel())


class Broken(mid.CostModel):
    def __init__(self, kernel_cost):
        super().__init__()
        self.kernel_cost_result = kernel_cost

    def kernel_cost(self, kernel, inputs, output):
        return self.kernel_cost_result()

    def cast_cost(self, shape, from_, to):
        return 0

    def rearrange_cost(self, shape, precision, from_, to):
        return 0


def fail():
    raise ZeroDivisionError("model failed")


@pytest.mark.parametrize(
    "kernel_cost, error",
    [
        (fail, ZeroDivisionError),  # the model's own exception comes through
        (lambda: -1, RuntimeError),  # not a cost: pybind11's cast error
        (lambda: 2**64, RuntimeError),
        (lambda: "12", RuntimeError),
    ],
)
def test_a_model_that_fails_or_returns_no_cost_fails_the_lowering(product, kernel_cost, error):
    g, config = product
    with pytest.raises(error):
        mid.lower(g, config, Broken(kernel_cost))


def test_the_largest_cost_is_accepted(product):
    g, config = product
    lowered = mid.lower(g, config, Broken(lambda: 2**64 - 1))
    assert lowered.estimated_cost == 2**64 - 1


def test_a_model_without_a_method_is_a_type_error(product):
    class Partial(mid.CostModel):
        def kernel_cost(self, kernel, inputs, output):
            return 1

    g, config = product
    with pytest.raises(TypeError, match="does not define cast_cost|does not define rearrange_cost"):
        mid.lower(g, config, Partial())


def test_python_models_price_from_several_threads(product):
    g, config = product
    expected = mid.lower(g, config, AvoidF16())

    def work():
        return all(mid.lower(g, config, AvoidF16()) == expected for _ in range(10))

    assert on_threads(work) == [True] * 4


def test_conversion_cost_uses_the_given_model():
    shape = (8, 8)
    f32 = mid.TensorType(shape, mid.TensorFormat(mid.Precision.F32(), mid.row_major(mid.Sharding.Rows, 4)))
    f16_left = mid.TensorFormat(mid.Precision.F16(), mid.amp_left(8, 4))
    # Toy: cast 64 * (4 + 2) / 16 = 24, then rearrange in F16: 64 * 2 * 2 / 16 = 16.
    assert mid.conversion_cost(f32, f16_left, mid.ToyCostModel()) == 40
    assert mid.conversion_cost(f32, f16_left, Broken(lambda: 0)) == 0
