# Branches: 1,000 x 1,000 nested loops, an if/else on every inner pass.
def run():
    count = 0
    for i in range(1000):
        for j in range(1000):
            if (i + j) & 1:
                count += 1
            else:
                count += 2
    return count


print(run())
