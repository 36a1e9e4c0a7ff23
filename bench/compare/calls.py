# Calls: 300,000 calls of a function of three parameters.
def add(a, b, c):
    return a + b * c


def run():
    total = 0
    for i in range(300000):
        total = add(total, i, 2)
    return total


print(run())
