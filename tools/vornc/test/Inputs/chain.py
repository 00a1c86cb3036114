# Writes a graph text of N operations: a chain of matrix products and additions over two inputs,
# each addition also reading the value two steps back, for timing the pictures of large graphs.
import sys

count = int(sys.argv[1])
print("vorn.graph 1")
print('%0 = host_input "x" [64, 64]')
print('%1 = parameter "w" [64, 64]')
value, op = 2, 0
last = 0
lines = []
for i in range(count):
    if i % 3 == 0:
        lines.append(f"@{op} %{value} = gemm %{last}, %1")
    else:
        lines.append(f"@{op} %{value} = add %{last}, %{value - 2 if value > 3 else 0}")
    last, value, op = value, value + 1, op + 1
print("\n".join(lines))
print(f"outputs %{last}")
print(f"next %{value} @{op} $0")
