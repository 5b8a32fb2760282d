#!/usr/bin/env python3
"""A "100 Continue" that completes late, over real sockets: does every pipelined request get its answer, in order?

continue_race.py TDIFF [--attempts 300] [--original DOCX] [--compared DOCX]

Starts TDIFF serve 127.0.0.1 on a free port with the accepted sockets' send buffers cut to 4 KB (an LD_PRELOAD
shim around accept, built here with cc, as a memory-tight host would have them), then, in each attempt, on a
client whose receive buffer is 2 KB:
  1. sends 20 pipelined `GET /nope` and the head of a POST that asks for 100-continue, all at once;
  2. reads all of the twenty 404 answers but the last 5.5-7 KB (a different amount each attempt), so that the
     server's writes stay pending behind the client;
  3. sends the POST's body (a .docx pair) and `GET /missing` with `Connection: close`, and reads to the end.
Every attempt must get the twenty 404s, "100 Continue", the POST's report (200) and the last 404, in this order.
Prints how many attempts did, and the first few that did not. Stays on 127.0.0.1.
"""
import argparse, os, random, socket, subprocess, sys, tempfile, time

from loadkit import CORPUS, multipart, start_server, stop_server
SHIM = r'''
#define _GNU_SOURCE
#include <dlfcn.h>
#include <sys/socket.h>
static void small(int fd) { if (fd >= 0) { int n = 4096; setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &n, sizeof n); } }
int accept(int s, struct sockaddr* a, socklen_t* l) {
  int (*real)(int, struct sockaddr*, socklen_t*) = dlsym(RTLD_NEXT, "accept");
  int fd = real(s, a, l); small(fd); return fd;
}
int accept4(int s, struct sockaddr* a, socklen_t* l, int f) {
  int (*real)(int, struct sockaddr*, socklen_t*, int) = dlsym(RTLD_NEXT, "accept4");
  int fd = real(s, a, l, f); small(fd); return fd;
}
'''
PIPELINED = 20


def build_shim(folder):
    src, lib = os.path.join(folder, 'shim.c'), os.path.join(folder, 'shim.so')
    with open(src, 'w') as f:
        f.write(SHIM)
    subprocess.run(['cc', '-shared', '-fPIC', '-O2', '-o', lib, src, '-ldl'], check=True)
    return lib


def form(original, compared):
    boundary = 'talmirRaceBoundary'
    files = []
    for field, path in (('original', original), ('compare', compared)):
        with open(path, 'rb') as f:
            files.append((field, os.path.basename(path), f.read()))
    return boundary, multipart(files, boundary)


def statuses(data):
    """The status of each answer in `data`, in order (bodies skipped by their Content-Length)."""
    out, at = [], 0
    while at < len(data):
        end = data.find(b'\r\n\r\n', at)
        if end < 0 or not data.startswith(b'HTTP/1.1 ', at):
            out.append('garbage')
            break
        head = data[at:end].decode('latin-1')
        status = head[9:12]
        length = 0
        for line in head.split('\r\n')[1:]:
            name, _, value = line.partition(':')
            if name.lower() == 'content-length':
                length = int(value)
        out.append(status)
        at = end + 4 + length
    return out


def recv_exactly(s, n):
    got = b''
    while len(got) < n:
        chunk = s.recv(min(65536, n - len(got)))
        if not chunk:
            break
        got += chunk
    return got


def attempt(port, head, body, page_bytes, rng):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 2048)
    s.settimeout(30)
    s.connect(('127.0.0.1', port))
    s.sendall(b'GET /nope HTTP/1.1\r\nHost: x\r\n\r\n' * PIPELINED + head)
    left = rng.randint(5632, 7168)
    try:
        got = recv_exactly(s, max(0, page_bytes * PIPELINED - left))
    except socket.timeout:
        s.close()
        return ['no answer']
    time.sleep(0.01)
    s.sendall(body + b'GET /missing HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n')
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            got += chunk
    except socket.timeout:
        pass
    s.close()
    return statuses(got)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('tdiff')
    ap.add_argument('--attempts', type=int, default=300)
    ap.add_argument('--original', default=os.path.join(CORPUS, 'poi__delins.docx'))
    ap.add_argument('--compared', default=os.path.join(CORPUS, 'poi__delins.docx'))
    args = ap.parse_args()
    boundary, body = form(args.original, args.compared)
    head = ('POST / HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n'
            f'Content-Type: multipart/form-data; boundary={boundary}\r\nContent-Length: {len(body)}\r\n\r\n').encode()
    expected = ['404'] * PIPELINED + ['100', '200', '404']
    with tempfile.TemporaryDirectory() as folder:
        server, port = start_server(args.tdiff, 4, dict(os.environ, LD_PRELOAD=build_shim(folder)))
        try:
            with socket.create_connection(('127.0.0.1', port)) as s:
                s.sendall(b'GET /nope HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n')
                one = b''
                while True:
                    chunk = s.recv(65536)
                    if not chunk:
                        break
                    one += chunk
            # The pipelined answers keep the connection open, so each says "keep-alive", not "close".
            page_bytes = len(one) + len('keep-alive') - len('close')
            rng = random.Random(1)
            bad = []
            for i in range(args.attempts):
                got = attempt(port, head, body, page_bytes, rng)
                if got != expected:
                    bad.append((i, got))
        finally:
            stop_server(server)
    print(f'{args.attempts - len(bad)} of {args.attempts} attempts answered every request in order')
    for i, got in bad[:5]:
        print(f'  attempt {i}: {" ".join(got)}')
    return 1 if bad else 0


if __name__ == '__main__':
    sys.exit(main())
