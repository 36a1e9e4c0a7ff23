# Word counts: 200,000 words taken from a short list by number, counted
# under text keys, then listed by a loop over the keys into one text.
def run():
    words = ["apple", "pear", "plum", "fig", "kiwi", "lime", "date", "yuzu"]
    counts = {}
    for i in range(200000):
        w = words[i & 7]
        counts[w] = counts.get(w, 0) + 1
    text = ""
    for key, value in counts.items():
        text += f"{key}={value};"
    return text
print(run())
