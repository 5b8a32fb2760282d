"""What the load and attack scripts beside it share: the corpus's place, a multipart form, a server started on
a free port, one exchange on a new connection, and the server's memory as the kernel counts it."""
import os, socket, subprocess, time

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, '..', '..', '..', 'shared', 'corpus', 'real', 'docx')


def multipart(files, boundary):
    """The body of a form whose parts are (field, file name, bytes)."""
    body = bytearray()
    for field, name, data in files:
        body += (f'--{boundary}\r\nContent-Disposition: form-data; name="{field}"; filename="{name}"\r\n'
                 'Content-Type: application/octet-stream\r\n\r\n').encode() + data + b'\r\n'
    body += f'--{boundary}--\r\n'.encode()
    return bytes(body)


def corpus_file(field, name):
    """A form part of the corpus document `name`."""
    with open(os.path.join(CORPUS, name), 'rb') as f:
        return field, name, f.read()


def start_server(tdiff, threads, env=None):
    """`TDIFF serve 127.0.0.1` on a free port: (process, port)."""
    p = subprocess.Popen([tdiff, 'serve', '127.0.0.1', '0', str(threads)], stdout=subprocess.PIPE, env=env,
                         text=True)
    line = p.stdout.readline()
    return p, int(line.strip().rstrip('/').rsplit(':', 1)[1])


def stop_server(p):
    p.terminate()
    try:
        p.wait(10)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()


def exchange(port, request, limit):
    """(seconds, status, body) of one request on a new connection; (None, 0, b'') when no answer came in time."""
    start = time.monotonic()
    data = bytearray()  # bytes += bytes would copy a large answer once for every piece of it
    try:
        with socket.create_connection(('127.0.0.1', port), timeout=limit) as s:
            s.sendall(request)
            while True:
                left = limit - (time.monotonic() - start)
                if left <= 0:
                    return None, 0, b''
                s.settimeout(left)
                chunk = s.recv(1 << 16)
                if not chunk:
                    break
                data += chunk
    except OSError:
        return None, 0, b''
    head, _, body = bytes(data).partition(b'\r\n\r\n')
    status = int(head[9:12]) if head.startswith(b'HTTP/1.1 ') and head[9:12].isdigit() else 0
    return time.monotonic() - start, status, body


def _status_mb(pid, field):
    with open(f'/proc/{pid}/status') as f:
        for line in f:
            if line.startswith(field):
                return int(line.split()[1]) / 1024
    return 0.0


def peak_rss_mb(pid):
    return _status_mb(pid, 'VmHWM:')


def rss_mb(pid):
    return _status_mb(pid, 'VmRSS:')
