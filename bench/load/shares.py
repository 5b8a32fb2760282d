#!/usr/bin/env python3
"""One request's share of the server, attacked: long comparisons beside a normal client, and comparisons of
documents far larger inside than on the wire.

shares.py TDIFF slow [--threads 4] [--attackers 6] [--lines 16000] [--seconds 60]
shares.py TDIFF memory [--threads 4] [--paragraphs 60000] [--width 1000]

slow: starts TDIFF serve 127.0.0.1 on a free port with THREADS workers; ATTACKERS connections each post a
  .docx pair whose lines all nearly match ("the quick brown fox jumps over the lazy dog 00042" against "the
  quick brown cat jumps over the lazy dog 30042", LINES paragraphs a side, some 50 KB a file) and post it again
  whenever it is answered, for SECONDS; meanwhile a normal client asks `GET /` and posts the load test's
  ordinary pair of corpus documents, one after the other, each given at most 60 s. Prints the times of both,
  before and during the attack, and how the attackers were answered.
memory: the same server, then two identical .docx of PARAGRAPHS paragraphs of WIDTH characters (made here,
  a few hundred kilobytes each), posted as one request with 8 compared copies, as four requests with one each
  at once, and as two requests with 8 each at once, a fresh server for each; prints every answer's status
  (200, or 503 with the Russian message) and the server's peak resident memory (VmHWM).
Everything stays on 127.0.0.1 and is bounded in count and time. Needs the corpus beside the checkout for the
ordinary pair.
"""
import argparse, io, statistics, sys, threading, time, zipfile

from loadkit import corpus_file, multipart, peak_rss_mb, start_server, stop_server
import loadkit

ORDINARY = ('poi__stress003.docx', 'tika__018367.docx')
BUSY = 'Сервер перегружен'.encode()
LIMIT = 60.0


def docx(paragraphs):
    body = ''.join(f'<w:p><w:r><w:t xml:space="preserve">{p}</w:t></w:r></w:p>' for p in paragraphs)
    xml = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
           '<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">'
           f'<w:body>{body}</w:body></w:document>')
    out = io.BytesIO()
    with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:
        z.writestr('word/document.xml', xml)
    return out.getvalue()


def form(files):
    boundary = 'talmirSharesBoundary'
    body = multipart(files, boundary)
    return (f'POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n'
            f'Content-Type: multipart/form-data; boundary={boundary}\r\nContent-Length: {len(body)}\r\n\r\n'
            ).encode() + body


def exchange(port, request, limit=LIMIT):
    return loadkit.exchange(port, request, limit)


def describe(times):
    answered = sorted(t for t in times if t is not None)
    if not answered:
        return f'no answer ({len(times)} tried)'
    text = (f'{len(answered)} answered: median {statistics.median(answered):.3f} s, '
            f'max {answered[-1]:.3f} s')
    if len(answered) < len(times):
        text += f', {len(times) - len(answered)} without an answer in {LIMIT:.0f} s'
    return text


def slow(args):
    fox = [f'the quick brown fox jumps over the lazy dog {i:05d}' for i in range(args.lines)]
    cat = [f'the quick brown cat jumps over the lazy dog {30000 + i:05d}' for i in range(args.lines)]
    attack = form([('original', 'fox.docx', docx(fox)), ('compare', 'cat.docx', docx(cat))])
    ordinary = form([corpus_file(field, name) for field, name in zip(('original', 'compare'), ORDINARY)])
    page = b'GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n'
    server, port = start_server(args.tdiff, args.threads)
    try:
        quiet_get = [exchange(port, page)[0] for _ in range(5)]
        quiet_post = [exchange(port, ordinary)[0] for _ in range(5)]
        print(f'before the attack: GET / {describe(quiet_get)}; ordinary post {describe(quiet_post)}')
        stop = threading.Event()
        fates = []

        def attacker():
            while not stop.is_set():
                seconds, status, body = exchange(port, attack, limit=args.seconds + 150)
                fates.append((status, seconds, BUSY in body))

        crowd = [threading.Thread(target=attacker) for _ in range(args.attackers)]
        for t in crowd:
            t.start()
        time.sleep(2)  # every attacker's request is in
        gets, posts = [], []
        until = time.monotonic() + args.seconds
        while time.monotonic() < until:
            gets.append(exchange(port, page)[0])
            seconds, status, _ = exchange(port, ordinary)
            posts.append(seconds if status == 200 else None)
        stop.set()
        print(f'during the attack ({args.attackers} x {args.lines} near-matching lines): '
              f'GET / {describe(gets)}; ordinary post {describe(posts)}')
        for t in crowd:
            t.join()
        kinds = {}
        for status, seconds, busy in fates:
            key = f'{status}{" (busy)" if busy else ""}'
            kinds.setdefault(key, []).append(seconds)
        print('attackers answered: ' + '; '.join(
            f'{k}: {len(v)}, median {statistics.median(v):.1f} s' if all(x is not None for x in v)
            else f'no answer: {len(v)}' for k, v in sorted(kinds.items())))
        print(f'server peak RSS {peak_rss_mb(server.pid):.0f} MB')
    finally:
        stop_server(server)


def memory(args):
    filler = ('lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor ' * 20)
    text = [f'{i:05d} {filler}'[:args.width] for i in range(args.paragraphs)]
    document = docx(text)
    print(f'two identical .docx of {args.paragraphs} paragraphs of {args.width} characters, '
          f'{len(document) / 1024:.0f} KB each')
    for requests, copies in ((1, 8), (4, 1), (2, 8)):
        request = form([('original', 'a.docx', document)] +
                       [('compare', f'b{i}.docx', document) for i in range(copies)])
        server, port = start_server(args.tdiff, args.threads)
        try:
            results = []
            threads = [threading.Thread(target=lambda: results.append(exchange(port, request, limit=600)))
                       for _ in range(requests)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            answers = ', '.join(f'{status}{" (busy)" if BUSY in body else ""} in {seconds:.1f} s'
                                if seconds is not None else 'no answer' for seconds, status, body in results)
            print(f'{requests} x {copies}: {answers}; peak RSS {peak_rss_mb(server.pid):.0f} MB')
        finally:
            stop_server(server)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('tdiff')
    ap.add_argument('mode', choices=('slow', 'memory'))
    ap.add_argument('--threads', type=int, default=4)
    ap.add_argument('--attackers', type=int, default=6)
    ap.add_argument('--lines', type=int, default=16000)
    ap.add_argument('--seconds', type=float, default=60)
    ap.add_argument('--paragraphs', type=int, default=60000)
    ap.add_argument('--width', type=int, default=1000)
    args = ap.parse_args()
    (slow if args.mode == 'slow' else memory)(args)


if __name__ == '__main__':
    sys.exit(main())
