# String keys: 20,000 elements written under "k0" to "k19999", then each read
# back by its key and summed.
def run():
    table = {}
    for i in range(20000):
        table[f"k{i}"] = i
    total = 0
    for i in range(20000):
        total += table[f"k{i}"]
    return total


print(run())
