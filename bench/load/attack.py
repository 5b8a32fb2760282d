#!/usr/bin/env python3
"""Slow and idle clients against `tdiff serve` on 127.0.0.1, with ordinary comparisons timed meanwhile.

attack.py TDIFF [--threads 4] [--each 200] [--seconds 30] [--flood-mb 300]

Starts TDIFF serve 127.0.0.1 on a free port with THREADS workers, then:
  1. times ordinary comparisons (the load test's pair of .docx documents) with nothing else going on;
  2. opens EACH slow-header connections (a byte of their headers every second), EACH slow-body
     connections (headers announcing 100,000 bytes, then a byte of body every second) and EACH idle
     connections (connected, silent), reopening any the server closes, for SECONDS; an ordinary
     comparison is timed every second meanwhile, each given at most 30 s;
  3. sends one request whose headers go on and on (4 KB lines, under any server's line limit;
     FLOOD_MB at most, for at most 30 s) and reports the answer and the server's resident memory.
Everything stays on 127.0.0.1 and is bounded in count and time. Needs the corpus beside the checkout.
"""
import argparse, selectors, socket, statistics, sys, threading, time

from loadkit import corpus_file, exchange, multipart, peak_rss_mb, rss_mb, start_server, stop_server
ORIGINAL, COMPARED = 'poi__stress003.docx', 'tika__018367.docx'
ANSWER_LIMIT = 30.0


def ordinary_request(port):
    boundary = 'talmirAttackBoundary'
    body = multipart([corpus_file('original', ORIGINAL), corpus_file('compare', COMPARED)], boundary)
    head = (f'POST / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n'
            f'Content-Type: multipart/form-data; boundary={boundary}\r\nContent-Length: {len(body)}\r\n\r\n')
    return head.encode() + body


def timed_exchange(port, request, limit=ANSWER_LIMIT):
    """Seconds until the whole answer has arrived with status 200, or None (no answer within limit)."""
    seconds, status, _ = exchange(port, request, limit)
    return seconds if status == 200 else None


def describe(times):
    answered = [t for t in times if t is not None]
    missing = len(times) - len(answered)
    text = f'median {statistics.median(answered):.3f} s' if answered else 'no answer'
    if missing:
        text += f', {missing} of {len(times)} with no answer in {ANSWER_LIMIT:.0f} s'
    return text, (statistics.median(answered) if answered else None)


class Crowd:
    """Slow and idle connections driven from one thread, reopened when the server closes them."""

    def __init__(self, port, each):
        self.port, self.each = port, each
        self.sel = selectors.DefaultSelector()
        self.conns = {}  # socket -> [kind, bytes to trickle, position]
        self.reopened = 0
        self.stop = threading.Event()

    def open(self, kind):
        s = socket.socket()
        s.setblocking(False)
        s.connect_ex(('127.0.0.1', self.port))
        if kind == 'header':
            todo = b'GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ' + b'h' * 10000 + b'\r\n\r\n'
        elif kind == 'body':
            todo = (b'POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\n'
                    b'Content-Length: 100000\r\n\r\n')
            todo += b'b' * 100000
        else:
            todo = b''
        self.conns[s] = [kind, todo, 0]
        self.sel.register(s, selectors.EVENT_READ)

    def close(self, s):
        self.sel.unregister(s)
        kind = self.conns.pop(s)[0]
        s.close()
        if not self.stop.is_set():
            self.reopened += 1
            self.open(kind)

    def run(self):
        for kind in ('header', 'body', 'idle'):
            for _ in range(self.each):
                self.open(kind)
        next_tick = time.monotonic()
        while not self.stop.is_set():
            for key, _ in self.sel.select(timeout=0.1):
                s = key.fileobj
                try:
                    if not s.recv(65536):
                        self.close(s)
                except BlockingIOError:
                    pass
                except OSError:
                    self.close(s)
            if time.monotonic() >= next_tick:
                next_tick += 1.0
                for s, c in list(self.conns.items()):
                    kind, todo, at = c
                    if kind == 'body' and at == 0:
                        step = todo.index(b'\r\n\r\n') + 4  # the headers at once, then the body slowly
                    elif kind in ('header', 'body'):
                        step = 1
                    else:
                        continue
                    try:
                        sent = s.send(todo[at:at + step])
                        c[2] += sent
                    except (BlockingIOError, InterruptedError):
                        pass
                    except OSError:
                        self.close(s)
        for s in list(self.conns):
            self.sel.unregister(s)
            s.close()
        self.conns.clear()


def header_flood(port, limit_mb, pid):
    line = b'X-Flood: ' + b'f' * 4000 + b'\r\n'
    start = time.monotonic()
    sent = 0
    peak = rss_mb(pid)
    answer = b''
    with socket.create_connection(('127.0.0.1', port), timeout=5) as s:
        s.sendall(b'GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n')
        s.setblocking(False)
        while sent < limit_mb << 20 and time.monotonic() - start < ANSWER_LIMIT:
            try:
                chunk = s.recv(65536)
                if not chunk:
                    break
                answer += chunk
                break
            except BlockingIOError:
                pass
            except OSError:
                break
            try:
                sent += s.send(line)
            except BlockingIOError:
                time.sleep(0.001)
            except OSError:
                break
            if sent % (8 << 20) < len(line):
                peak = max(peak, rss_mb(pid))
        s.settimeout(max(0.1, ANSWER_LIMIT - (time.monotonic() - start)))
        try:
            while len(answer) < 12:
                chunk = s.recv(65536)
                if not chunk:
                    break
                answer += chunk
        except OSError:
            pass
    peak = max(peak, rss_mb(pid))
    status = answer[:12].decode(errors='replace') if answer else f'no answer in {ANSWER_LIMIT:.0f} s'
    return status, sent / 1e6, time.monotonic() - start, peak


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('tdiff')
    ap.add_argument('--threads', default='4')
    ap.add_argument('--each', type=int, default=200)
    ap.add_argument('--seconds', type=float, default=30)
    ap.add_argument('--flood-mb', type=int, default=300)
    args = ap.parse_args()

    server, port = start_server(args.tdiff, args.threads)
    try:
        request = ordinary_request(port)
        quiet = [timed_exchange(port, request) for _ in range(7)]
        text, usual = describe(quiet)
        print(f'ordinary comparison alone: {text}')

        crowd = Crowd(port, args.each)
        t = threading.Thread(target=crowd.run)
        t.start()
        time.sleep(3)  # every attacker connected and under way
        loaded = []
        end = time.monotonic() + args.seconds
        while time.monotonic() < end:  # one comparison every second or so, for the whole attack
            loaded.append(timed_exchange(port, request, min(ANSWER_LIMIT, max(1.0, end - time.monotonic() + 1))))
            time.sleep(1)
        crowd.stop.set()
        t.join()
        text, during = describe(loaded)
        ratio = f', {during / usual:.2f} times the usual' if during and usual else ''
        print(f'with {args.each} slow-header, {args.each} slow-body and {args.each} idle connections: '
              f'{text}{ratio} ({crowd.reopened} attacker connections closed by the server and reopened)')

        status, mb, secs, peak = header_flood(port, args.flood_mb, server.pid)
        print(f'header flood: {status!r} after {mb:.1f} MB sent in {secs:.1f} s; server resident memory '
              f'at most {peak:.0f} MB during it (peak over the whole run {peak_rss_mb(server.pid):.0f} MB)')
        after = timed_exchange(port, request)
        print('ordinary comparison afterwards: ' + (f'{after:.3f} s' if after else f'no answer in {ANSWER_LIMIT:.0f} s'))
    finally:
        stop_server(server)


if __name__ == '__main__':
    sys.exit(main())
