#!/usr/bin/python3
"""Writes the starting corpus of every fuzz target, from the tests' fixtures
where they have files and from small samples of the same shapes otherwise.

  make_seeds.py REPO_ROOT OUTDIR
"""
import bz2
import glob
import io
import json
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import wave


def put(out, target, name, data):
    d = os.path.join(out, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("utf-8"))


def wav_bytes(rate, channels, width, frames):
    buf = io.BytesIO()
    with wave.open(buf, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(width)
        w.setframerate(rate)
        data = bytearray()
        for i in range(frames):
            v = math.sin(i * 0.3)
            for _ in range(channels):
                if width == 1:
                    data += struct.pack("<B", int(128 + 100 * v))
                else:
                    data += struct.pack("<h", int(9000 * v))
        w.writeframes(bytes(data))
    return buf.getvalue()


def float_wav(rate, samples):
    data = b"".join(struct.pack("<f", s) for s in samples)
    fmt = struct.pack("<HHIIHH", 3, 1, rate, rate * 4, 4, 32)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


def wav_seeds(out):
    put(out, "wav", "mono16.wav", wav_bytes(16000, 1, 2, 64))
    put(out, "wav", "stereo48.wav", wav_bytes(48000, 2, 2, 32))
    put(out, "wav", "mono8bit.wav", wav_bytes(8000, 1, 1, 32))
    put(out, "wav", "float.wav", float_wav(16000, [0.5, -0.25, 0.0, 1.0]))


def url_seeds(root, out):
    text = open(os.path.join(root, "tests/unit/url_test.cpp"), encoding="utf-8").read()
    urls = sorted(set(re.findall(r'"([a-zA-Z][a-zA-Z0-9+.\-]*:[^"\\]{1,200})"', text)))
    for i, u in enumerate(urls):
        put(out, "url", "url%03d" % i, u)


def manifest_seeds(root, out):
    for path in glob.glob(os.path.join(root, "tests/fixtures/recording/*.json")):
        put(out, "manifest", os.path.basename(path), open(path, "rb").read())


def notes_seeds(out):
    note = {"id": "n1", "title": "Вопросы", "pages": [{"id": "p1", "title": "Стр. 1", "body": "Привет"}],
            "updatedAt": 1700000000000}
    put(out, "notes", "object-form.json", json.dumps({"notes": [note]}, ensure_ascii=False))
    put(out, "notes", "array-form.json",
        json.dumps({"notes": [["n2", "t", [["p", "", "body"]], 5]]}, ensure_ascii=False))


def session_seeds(out):
    record = {"id": "s-1700000000000", "startedAtMs": 1700000000000, "endedAtMs": 1700000100000,
              "videoPath": "Recordings/a.mp4", "transcript": [{"speaker": "me", "text": "Привет"}]}
    put(out, "sessions", "session.json", json.dumps(record, ensure_ascii=False, indent=2))
    record["videoPath"] = "Recordings/link/b.mp4"
    put(out, "sessions", "session-link.json", json.dumps(record))


def sse_seeds(out):
    events = [{"choices": [{"delta": {"content": "При"}}]}, {"choices": [{"delta": {"content": "вет"}}]},
              {"choices": [{"delta": {}, "finish_reason": "stop"}], "usage": {"total_tokens": 3}}]
    body = "".join("data: %s\n\n" % json.dumps(e, ensure_ascii=False) for e in events) + "data: [DONE]\n\n"
    put(out, "sse", "stream", bytes([7]) + body.encode("utf-8"))
    put(out, "sse", "error", bytes([1]) + b'data: {"error":{"message":"busy"}}\n')
    put(out, "sse", "crlf", bytes([200]) + body.replace("\n", "\r\n").encode("utf-8"))


def byte_alphabet():
    out, shifted = [], 256
    for b in range(256):
        printable = 33 <= b <= 126 or 161 <= b <= 172 or 174 <= b <= 255
        out.append(chr(b) if printable else chr(shifted))
        if not printable:
            shifted += 1
    return out


def tokenizer_seeds(out):
    # The shape of the tokenizer tests' small tokenizer: the 256 byte tokens, a few merges.
    vocab = {t: i for i, t in enumerate(byte_alphabet())}
    vocab["ab"] = 256
    vocab["abc"] = 257
    doc = {"added_tokens": [{"id": 300, "content": "<|im_start|>", "special": True},
                            {"id": 301, "content": "<|im_end|>", "special": True}],
           "normalizer": {"type": "NFC"},
           "pre_tokenizer": {"type": "Sequence", "pretokenizers": [
               {"type": "Split", "pattern": {"Regex": "\\p{L}+|\\p{N}| ?[^\\s\\p{L}\\p{N}]+|\\s+"},
                "behavior": "Isolated", "invert": False},
               {"type": "ByteLevel", "add_prefix_space": False, "use_regex": False}]},
           "model": {"type": "BPE", "vocab": vocab, "merges": ["a b", "ab c"]}}
    text = json.dumps(doc, ensure_ascii=False).encode("utf-8")
    put(out, "tokenizer", "small.json", text + "\0<|im_start|>abc abd Привет 42<|im_end|>".encode("utf-8"))
    doc["pre_tokenizer"] = {"type": "ByteLevel", "add_prefix_space": False, "use_regex": True}
    doc["merges"] = [["a", "b"]]
    put(out, "tokenizer", "bytelevel.json", json.dumps(doc).encode("utf-8") + b"\0abcab")


def gguf_string(s):
    b = s.encode("utf-8")
    return struct.pack("<Q", len(b)) + b


def gguf_seed():
    # A version-3 file with a value of every kind and two small tensors.
    kv = [
        (gguf_string("general.architecture") + struct.pack("<I", 8) + gguf_string("qwen2")),
        (gguf_string("qwen2.block_count") + struct.pack("<I", 4) + struct.pack("<I", 2)),
        (gguf_string("qwen2.rope.freq_base") + struct.pack("<I", 6) + struct.pack("<f", 10000.0)),
        (gguf_string("general.flag") + struct.pack("<I", 7) + struct.pack("<B", 1)),
        (gguf_string("general.big") + struct.pack("<I", 10) + struct.pack("<Q", 1 << 40)),
        (gguf_string("tokenizer.ggml.tokens") + struct.pack("<I", 9) + struct.pack("<IQ", 8, 3) +
         gguf_string("a") + gguf_string("b") + gguf_string("ab")),
        (gguf_string("tokenizer.ggml.token_type") + struct.pack("<I", 9) + struct.pack("<IQ", 5, 3) +
         struct.pack("<iii", 1, 1, 1)),
    ]
    tensors = [("token_embd.weight", [4, 3], 0), ("output_norm.weight", [4], 64)]
    info = b"".join(gguf_string(n) + struct.pack("<I", len(d)) + b"".join(struct.pack("<Q", x) for x in d) +
                    struct.pack("<IQ", 0, off) for n, d, off in tensors)
    head = b"GGUF" + struct.pack("<IQQ", 3, len(tensors), len(kv)) + b"".join(kv) + info
    pad = (-len(head)) % 32
    return head + bytes(pad) + bytes(64 + 16)


MAX_ARCHIVE_SEED = 65536


def archive_seeds(root, out):
    tmp = tempfile.mkdtemp()
    try:
        subprocess.run(["/usr/bin/python3", os.path.join(root, "tests/fixtures/make_archives.py"), tmp], check=True)
        for path in sorted(glob.glob(os.path.join(tmp, "*.tar.bz2"))):
            name = os.path.basename(path)
            data = open(path, "rb").read()
            try:
                plain = bz2.decompress(data)
            except (OSError, ValueError):
                put(out, "archive", name, data)
                continue
            # The archives that hold megabytes or thousands of entries to pass
            # a cap would only slow the fuzzer down.
            if len(plain) > MAX_ARCHIVE_SEED:
                continue
            put(out, "archive", name, data)
            # Unpacked too: mutations of compressed bytes rarely survive the checksum.
            put(out, "archive", name[:-4], plain)
    finally:
        shutil.rmtree(tmp)


def main():
    root, out = sys.argv[1], sys.argv[2]
    shutil.rmtree(out, ignore_errors=True)
    wav_seeds(out)
    url_seeds(root, out)
    manifest_seeds(root, out)
    notes_seeds(out)
    session_seeds(out)
    sse_seeds(out)
    tokenizer_seeds(out)
    put(out, "gguf", "small.gguf", gguf_seed())
    archive_seeds(root, out)


if __name__ == "__main__":
    main()
