/* Starts a program on the current X display and reports when its window first shows a painted
 * page, and how much memory the program and its child processes then use once idle.
 *
 *   first_paint IDLE_SECONDS PROGRAM [ARGS...]
 *
 * "Painted" means the top-level window's pixels are no longer all one colour: an empty window or
 * a bare page background does not count, a line of text or a drawn frame does. Prints two
 * numbers: the seconds from the start of the program to that moment, and the proportional set
 * size (PSS, KiB) summed over the program and all its descendants IDLE_SECONDS later. The program
 * is then ended with its whole process group. */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void pause_ms(long ms) {
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
}

/* True when some mapped top-level window of at least 200 x 200 pixels holds two colours. */
static int painted(Display* d) {
    Window root = DefaultRootWindow(d), parent, *children = NULL;
    unsigned n = 0;
    int found = 0;
    if (!XQueryTree(d, root, &root, &parent, &children, &n)) return 0;
    for (unsigned i = 0; i < n && !found; i++) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable || a.width < 200 ||
            a.height < 200)
            continue;
        XImage* img = XGetImage(d, children[i], 0, 0, (unsigned)a.width, (unsigned)a.height, AllPlanes, ZPixmap);
        if (!img) continue;
        unsigned long first = XGetPixel(img, 0, 0);
        for (int y = 0; y < a.height && !found; y++)
            for (int x = 0; x < a.width; x++)
                if (XGetPixel(img, x, y) != first) {
                    found = 1;
                    break;
                }
        XDestroyImage(img);
    }
    if (children) XFree(children);
    return found;
}

/* A window may go away between two requests; that is no failure here. */
static int ignore_x_error(Display* d, XErrorEvent* e) {
    (void)d;
    (void)e;
    return 0;
}

static int parent_of(int pid) {
    char path[64], buf[512];
    snprintf(path, sizeof path, "/proc/%d/stat", pid);
    FILE* f = fopen(path, "r");
    if (!f) return -1;
    size_t len = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[len] = 0;
    char* end = strrchr(buf, ')');
    int ppid = -1;
    if (end && sscanf(end + 2, "%*c %d", &ppid) != 1) ppid = -1;
    return ppid;
}

static long pss_of(int pid) {
    char path[64], line[256];
    snprintf(path, sizeof path, "/proc/%d/smaps_rollup", pid);
    FILE* f = fopen(path, "r");
    if (!f) return 0;
    long kib = 0;
    while (fgets(line, sizeof line, f))
        if (sscanf(line, "Pss: %ld kB", &kib) == 1) break;
    fclose(f);
    return kib;
}

static int descends_from(int pid, int ancestor) {
    for (int depth = 0; pid > 1 && depth < 64; depth++) {
        if (pid == ancestor) return 1;
        pid = parent_of(pid);
    }
    return 0;
}

static long tree_pss(int root) {
    long total = 0;
    DIR* proc = opendir("/proc");
    struct dirent* e;
    while (proc && (e = readdir(proc))) {
        int pid = atoi(e->d_name);
        if (pid > 0 && descends_from(pid, root)) total += pss_of(pid);
    }
    if (proc) closedir(proc);
    return total;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: first_paint IDLE_SECONDS PROGRAM [ARGS...]\n");
        return 2;
    }
    double idle = atof(argv[1]);
    Display* d = XOpenDisplay(NULL);
    if (!d) {
        fprintf(stderr, "first_paint: cannot open the display\n");
        return 1;
    }
    XSetErrorHandler(ignore_x_error);
    double t0 = now();
    pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    setpgid(child, child);
    double painted_at = -1;
    while (now() - t0 < 60) {
        if (painted(d)) {
            painted_at = now() - t0;
            break;
        }
        if (waitpid(child, NULL, WNOHANG) == child) break;
        pause_ms(5);
    }
    long pss = 0;
    if (painted_at >= 0) {
        pause_ms((long)(idle * 1000));
        pss = tree_pss(child);
    }
    kill(-child, SIGTERM);
    pause_ms(300);
    kill(-child, SIGKILL);
    waitpid(child, NULL, 0);
    XCloseDisplay(d);
    if (painted_at < 0) {
        fprintf(stderr, "first_paint: %s showed no painted window\n", argv[2]);
        return 1;
    }
    printf("%.3f %ld\n", painted_at, pss);
    return 0;
}
