# String building: 100,000 appends of one character; prints the text.
def run():
    text = ''
    for i in range(100000):
        text += 'x'
    return text


print(run())
