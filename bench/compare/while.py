# While loop: 1,000,000 passes of two assignments, each a three-operand expression.
def run():
    i = 0
    total = 0
    while i < 1000000:
        total = total + i * 2
        i = i + 1
    return total


print(run())
