/* The reference of the command-line send bench: a plain sender that puts one UDP datagram
 * on the wire and ends, knowing nothing of what became of it.
 *     bench_one_datagram ADDRESS PORT TEXT */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char* argv[])
{
    if (argc != 4) {
        fprintf(stderr, "usage: %s ADDRESS PORT TEXT\n", argv[0]);
        return 2;
    }
    struct sockaddr_in to;
    memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_port = htons((unsigned short)atoi(argv[2]));
    if (inet_pton(AF_INET, argv[1], &to.sin_addr) != 1)
        return 2;
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    const size_t length = strlen(argv[3]);
    if (fd < 0 || sendto(fd, argv[3], length, 0, (const struct sockaddr*)&to, sizeof to) != (ssize_t)length)
        return 1;
    close(fd);
    return 0;
}
