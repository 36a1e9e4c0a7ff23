# Bubble sort of 600 numbers in a list, compared and swapped by index
# expressions (a[j + 1]).
def run():
    n = 600
    a = []
    for i in range(n):
        a.append((i * 7919) & 1023)
    for i in range(n):
        for j in range(n - 1 - i):
            if a[j] > a[j + 1]:
                t = a[j]
                a[j] = a[j + 1]
                a[j + 1] = t
    return a[0] + a[300] + a[599]
print(run())
