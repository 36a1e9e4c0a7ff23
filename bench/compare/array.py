# Array: 100,000 appends, then a sum over every element in order.
def run():
    a = []
    for i in range(100000):
        a.append(i)
    total = 0
    for value in a:
        total += value
    return total


print(run())
