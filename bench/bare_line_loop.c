/* The least a driver host can do for a touch on a serial line: wait on the terminal, read what
 * came, and write one line per 5-byte packet. kvd's cost at line pace is measured against it.
 *   bare_line_loop TERMINAL
 * Prints "ready" once the terminal is open and raw, then one line per packet until killed. */
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: bare_line_loop TERMINAL\n");
        return 2;
    }
    int fd = open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    struct termios t;
    if (fd < 0 || tcgetattr(fd, &t) != 0) {
        fprintf(stderr, "bare_line_loop: cannot open %s\n", argv[1]);
        return 1;
    }
    cfmakeraw(&t);
    cfsetispeed(&t, B19200);
    cfsetospeed(&t, B19200);
    tcsetattr(fd, TCSANOW, &t);
    static const char ready[] = "ready\n";
    if (write(1, ready, sizeof ready - 1) < 0) return 1;
    unsigned long bytes = 0;
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, -1) < 0) continue;
        unsigned char buf[64];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) continue;
        for (ssize_t i = 0; i < n; ++i) {
            if (++bytes % 5) continue;
            /* As long as kvd's line for a pointer event. */
            char line[64];
            int len = snprintf(line, sizeof line, "{\"kind\":\"event\",\"flags\":32769,\"x\":%lu,\"y\":%u}\n",
                               bytes, (unsigned)buf[i]);
            if (write(1, line, (size_t)len) < 0) return 1;
        }
    }
}
