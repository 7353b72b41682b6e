#!/usr/bin/python3
"""Times the tokenizer of Debian's python3-html5lib over every file of each
corpus directory, the text read into memory first.
Usage: html5lib_tokenize.py NAME DIR [NAME DIR ...]
Prints one line per corpus: "html5lib NAME BYTES SECONDS"."""
import os
import sys
import time

from html5lib._tokenizer import HTMLTokenizer

args = sys.argv[1:]
for name, folder in zip(args[0::2], args[1::2]):
    texts = []
    for entry in sorted(os.listdir(folder)):
        path = os.path.join(folder, entry)
        if os.path.isfile(path):
            with open(path, 'rb') as f:
                texts.append(f.read().decode('latin-1'))
    size = sum(len(t) for t in texts)
    start = time.perf_counter()
    for text in texts:
        for _ in HTMLTokenizer(text):
            pass
    print(f"html5lib {name} {size} {time.perf_counter() - start}", flush=True)
