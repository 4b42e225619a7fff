"""A hostile sender of offered files: TCP 2425 in one computer of a test's LAN.

Run in that computer: python3 file_server_peer.py; it prints {"event": "ready"}, then for
each connection {"event": "request", "data": TEXT} (what the fetcher asked, up to its NUL)
and answers as the JSON line on stdin last told it (each answered {"id": ID, "ok": true} once it holds):
    {"cmd": "serve", "id": ID, "mode": MODE, "size": N}   or   {"cmd": "serve", "id": ID, "mode": "bytes", "data": HEX}
MODE: "bytes" (exactly those, then close), "exact" (N bytes of a known pattern, then close), "short" (half, then close), "long"
(N + 4096 bytes), "pause" (a quarter, two seconds of nothing, the rest), "stall" (a
quarter, then nothing for a minute), "refuse" (close at once). With "hold": true, "bytes"
holds the connection after its data as "stall" does. A held connection that the fetcher
closes is told: {"event": "closed"}.
The pattern is byte i = i * 7 % 251, so a test checks what was kept.
"""

import json
import socket
import sys
import threading
import time


def pattern(size):
    return bytes(i * 7 % 251 for i in range(251)) * (size // 251 + 1)


said = threading.Lock()


def say(line):
    with said:
        print(json.dumps(line), flush=True)


def main():
    plan = {"mode": "exact", "size": 0}

    # Each command is answered once it is the plan, so the next connection is served by it.
    def read_commands():
        for line in sys.stdin:
            command = json.loads(line)
            plan.update(command)
            say({"id": command["id"], "ok": True})

    threading.Thread(target=read_commands, daemon=True).start()
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("0.0.0.0", 2425))
    server.listen(8)
    say({"event": "ready"})
    def answer(connection):
        connection.settimeout(5)
        request = b""
        while b"\0" not in request:
            chunk = connection.recv(4096)
            if not chunk:
                break
            request += chunk
        say({"event": "request", "data": request.split(b"\0")[0].decode(errors="replace")})
        mode, size = plan["mode"], plan["size"]
        data = pattern(size + 4096)
        held = mode == "stall" or plan.get("hold")
        try:
            if mode == "bytes":
                connection.sendall(bytes.fromhex(plan["data"]))
            elif mode == "exact":
                connection.sendall(data[:size])
            elif mode == "short":
                connection.sendall(data[:size // 2])
            elif mode == "long":
                connection.sendall(data[:size + 4096])
            elif mode == "pause":
                connection.sendall(data[:size // 4])
                time.sleep(2)
                connection.sendall(data[size // 4:size])
            elif mode == "stall":
                connection.sendall(data[:size // 4])
            if held:
                connection.settimeout(60)
                if connection.recv(1) == b"":
                    say({"event": "closed"})
        except (ConnectionResetError, BrokenPipeError):
            # A fetcher that closes with our bytes unread resets the connection.
            if held:
                say({"event": "closed"})
        except OSError:
            pass
        connection.close()

    while True:
        connection, _ = server.accept()
        threading.Thread(target=answer, args=(connection,), daemon=True).start()

if __name__ == "__main__":
    main()
