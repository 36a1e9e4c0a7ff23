# Concatenation: 200,000 texts built of literals and numbers with "+".
def run():
    for i in range(200000):
        text = "item" + str(i) + "-" + str(i * 2)
    return text


print(run())
