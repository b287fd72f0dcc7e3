/* The least a reader of the board can do, for comparison: raw termios, a request, the start byte, then the frame. */
/*   bare_reader DEVICE   (requests frames until it is killed or the line fails) */
#include <fcntl.h>
#include <stdio.h>
#include <termios.h>
#include <unistd.h>

enum { kFrameRequest = 0xED, kFrameStart = '$', kFrameBytes = 60 * 164 };

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: bare_reader DEVICE\n");
        return 2;
    }
    const int fd = open(argv[1], O_RDWR | O_NOCTTY);
    struct termios t;
    if (fd < 0 || tcgetattr(fd, &t) != 0) {
        perror(argv[1]);
        return 1;
    }
    cfmakeraw(&t);
    cfsetspeed(&t, B230400);
    t.c_cflag |= CLOCAL | CREAD;
    /* Every read blocks until a byte is there and takes all that are. */
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
        perror(argv[1]);
        return 1;
    }
    static unsigned char frame[kFrameBytes];
    for (;;) {
        const unsigned char request = kFrameRequest;
        if (write(fd, &request, 1) != 1) return 1;
        unsigned char c = 0;
        while (c != kFrameStart)
            if (read(fd, &c, 1) != 1) return 1;
        for (size_t have = 0; have < sizeof frame;) {
            const ssize_t n = read(fd, frame + have, sizeof frame - have);
            if (n <= 0) return 1;
            have += (size_t)n;
        }
    }
}
