# Sieve: the primes up to 200,000 in a list of 200,001 flags, read and
# written by number index.
def run():
    n = 200000
    flags = []
    for i in range(n + 1):
        flags.append(1)
    flags[0] = 0
    flags[1] = 0
    i = 2
    while i * i <= n:
        if flags[i]:
            for j in range(i * i, n + 1, i):
                flags[j] = 0
        i += 1
    count = 0
    for i in range(n + 1):
        if flags[i]:
            count += 1
    return count


print(run())
