# Counting loop: 1,000,000 passes of total += i.
def run():
    total = 0
    for i in range(1000000):
        total += i
    return total


print(run())
