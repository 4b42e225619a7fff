"""How long the kernel's messages of one network change keep coming: the figure behind
platform::NetworkWatch::kSettleTime. A DHCP client's script moves an address with three
commands (flush the old address, add the new one, put the default route back), each its
own process; NetworkManager does the same in one. Listening as the program does (routing
netlink, RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE), this prints the time from
a change's first message to its last, for moves to another subnet and back, and for a
link going down and up. Run under tests/netns-run: it changes only an interface it makes.
"""

import socket
import statistics
import subprocess
import threading
import time

GROUPS = 0x1 | 0x10 | 0x40  # RTMGRP_LINK, RTMGRP_IPV4_IFADDR, RTMGRP_IPV4_ROUTE
ROUNDS = 20


def main():
    subprocess.run("ip link add bench0 type veth peer name bench1 && ip link set bench1 up && "
                   "ip link set bench0 up && ip addr add 10.62.5.10/24 dev bench0", shell=True, check=True)
    listener = socket.socket(socket.AF_NETLINK, socket.SOCK_RAW, 0)
    listener.bind((0, GROUPS))
    stamps = []
    threading.Thread(target=lambda: [stamps.append((listener.recv(65536), time.monotonic())) for _ in iter(int, 1)],
                     daemon=True).start()

    def spread(script):
        stamps.clear()
        time.sleep(0.3)
        subprocess.run(script, shell=True, check=True)
        time.sleep(0.5)
        return (stamps[-1][1] - stamps[0][1]) * 1000, len(stamps)

    changes = [
        ("move to another subnet (3 commands)",
         "ip -4 addr flush dev bench0; ip -4 addr add 10.62.7.10/24 dev bench0; "
         "ip -4 route replace default dev bench0"),
        ("move back (3 commands)",
         "ip -4 addr flush dev bench0; ip -4 addr add 10.62.5.10/24 dev bench0; "
         "ip -4 route replace default dev bench0"),
        ("link down", "ip link set bench0 down"),
        ("link up", "ip link set bench0 up")]
    figures = {label: [] for label, _ in changes}
    for _ in range(ROUNDS):
        for label, script in changes:
            figures[label].append(spread(script))
    for label, rounds in figures.items():
        times = [ms for ms, _ in rounds]
        print(f"{label}: {rounds[0][1]} messages, first to last {statistics.median(times):.1f} ms median, "
              f"{max(times):.1f} ms at most over {len(times)} rounds (settle time 250 ms)", flush=True)

if __name__ == "__main__":
    main()
